// `quv-mcp whoami` and `quv-mcp logout` against the fake service, with the
// session in QUV_SESSION, in the session file, in a file of another API base,
// in a broken file, and with every answer the revocation can get.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { isWindowsBuild, programPath, runBinary, startFakeQuv, tempDir, wineProfileDir } from './lib/index.mjs';

const kProd = 'https://api.quv.example';

let fake;
before(async () => {
  fake = await startFakeQuv();
});
after(async () => {
  await fake.close();
});
afterEach(() => {
  fake.clearRoutes();
  fake.clearRequests();
});

// A config directory holding `content` as session.json (a value is written
// as JSON, a string as it is, undefined writes nothing).
function configWith(content) {
  const dir = tempDir('quv-config-');
  const file = path.join(dir, 'session.json');
  if (content !== undefined) {
    writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content), { mode: 0o600 });
  }
  return { dir, file };
}

function stored(session, apiBase) {
  const rec = { session, account_id: 'acct_w' };
  if (apiBase !== undefined) rec.api_base = apiBase;
  return rec;
}

async function run(args, { content, env } = {}) {
  const { dir, file } = configWith(content);
  const r = await runBinary({ fake, args, env, configDir: dir });
  assert.equal(r.stdout, '', 'standard output stays empty');
  // The file as the program names it in its messages.
  return { ...r, file: programPath(file), localFile: file };
}

describe('whoami', () => {
  before(() => {
    fake.state.addSession('sess_w', { account_id: 'acct_w', email: 'w@example.com' });
    fake.state.addSession('sess_env', { account_id: 'acct_env', email: 'env@example.com' });
    fake.state.addSession('sess_esc', { account_id: 'acct\u001b]0;pwned\u0007', email: 'e\u009b2J\r\n@x' });
  });

  const identity = (account, email, source) =>
    `account_id: ${account}\nemail: ${email}\napi_base: ${fake.apiBase}\nsource: ${source}\n`;

  const cases = [
    { name: 'from QUV_SESSION, the file not read', content: 'not json', env: { QUV_SESSION: 'sess_env' },
      code: 0, stderr: () => identity('acct_env', 'env@example.com', 'QUV_SESSION'), token: 'sess_env' },
    { name: 'from the file', content: () => stored('sess_w', `${fake.apiBase}/`),
      code: 0, stderr: (file) => identity('acct_w', 'w@example.com', file), token: 'sess_w' },
    { name: 'file of another API base', content: () => stored('sess_w', kProd), code: 1,
      stderr: () => `quv-mcp: whoami: stored session belongs to "${kProd}", not ${fake.apiBase}\n` },
    { name: 'file without an API base', content: () => stored('sess_w'), code: 1,
      stderr: () => `quv-mcp: whoami: stored session belongs to "", not ${fake.apiBase}\n` },
    { name: 'no session anywhere', code: 1,
      stderr: () => 'quv-mcp: whoami: not signed in: run quv-mcp login or set QUV_SESSION\n' },
    { name: 'malformed file', content: '{', code: 1,
      stderr: () => 'quv-mcp: whoami: stored session file is malformed\n' },
    // Control characters from the service never reach the terminal.
    { name: 'service text filtered', env: { QUV_SESSION: 'sess_esc' }, code: 0, token: 'sess_esc',
      stderr: () => identity('acct\ufffd]0;pwned\ufffd', 'e\ufffd2J\ufffd\ufffd@x', 'QUV_SESSION') },
    { name: 'revoked session', env: { QUV_SESSION: 'sess_gone' }, code: 1,
      stderr: () => 'quv-mcp: whoami: quv auth: unauthorized\n', token: 'sess_gone' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const content = typeof c.content === 'function' ? c.content() : c.content;
      const r = await run(['whoami', 'extra'], { content, env: c.env });
      assert.equal(r.code, c.code, r.stderr);
      assert.equal(r.stderr, c.stderr(r.file));
      const calls = fake.requestsTo('GET', '/v1/me');
      if (c.token) {
        assert.equal(calls.length, 1);
        assert.equal(calls[0].headers.authorization, `Bearer ${c.token}`);
        assert.ok(!r.stderr.includes(c.token), 'the token is never shown');
      } else {
        assert.equal(fake.requests.length, 0);
      }
    });
  }

  // Without QUV_CONFIG_DIR the file is .config/quv/session.json in the home
  // folder: $HOME on Linux, the user's profile folder on Windows, where
  // HOME means nothing. Under Wine the profile is the prefix's own.
  test('the session file in the home folder', async () => {
    const home = tempDir('quv-home-');
    const homeFile = path.join(home, '.config', 'quv', 'session.json');
    mkdirSync(path.dirname(homeFile), { recursive: true });
    writeFileSync(homeFile, JSON.stringify(stored('sess_w', fake.apiBase)), { mode: 0o600 });
    let file = homeFile;
    let shown = homeFile;
    if (isWindowsBuild()) {
      file = path.join(wineProfileDir(), '.config', 'quv', 'session.json');
      shown = `C:\\users\\${os.userInfo().username}\\.config\\quv\\session.json`;
      assert.ok(!existsSync(file), `${file} exists already`);
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, JSON.stringify(stored('sess_env', fake.apiBase)));
    }
    try {
      const r = await runBinary({ fake, args: ['whoami'], env: { HOME: home, QUV_CONFIG_DIR: undefined } });
      assert.equal(r.code, 0, r.stderr);
      assert.equal(r.stderr, isWindowsBuild()
        ? identity('acct_env', 'env@example.com', shown)
        : identity('acct_w', 'w@example.com', shown));
    } finally {
      if (file !== homeFile) rmSync(file, { force: true });
    }
  });
});

describe('logout', () => {
  const kUnconfirmed = 'quv-mcp: logout: local session removed, but the server did not confirm revocation: ';
  // Each case: what is stored, how the fake answers POST /logout, and what
  // must come out. sent: whether the revocation is requested; kept: whether
  // the file survives.
  const cases = [
    { name: 'nothing stored', code: 0, stderr: () => 'Not signed in.\n', sent: false },
    { name: 'malformed file', content: () => 'garbage', code: 0,
      stderr: (file) => `Removed an unreadable session file: ${file}\n`, sent: false },
    { name: 'empty token', content: () => ({ session: '', api_base: fake.apiBase }), code: 0,
      stderr: () => 'Not signed in.\n', sent: false, kept: true },
    { name: 'another API base', content: () => stored('sess_x', kProd), code: 1, sent: false, kept: true,
      stderr: () => `quv-mcp: logout: stored session belongs to "${kProd}", not ${fake.apiBase}; ` +
        'rerun with QUV_API_BASE set to that origin\n' },
    { name: 'revoked', content: () => stored('sess_live', fake.apiBase), code: 0,
      stderr: () => 'Signed out.\n', sent: true, revoked: 'sess_live' },
    { name: 'unknown to the service', content: () => stored('sess_unknown', fake.apiBase), code: 1, sent: true,
      stderr: () => `${kUnconfirmed}quv auth: invalid_session\n` },
    { name: 'redirect counts as confirmed', content: () => stored('sess_live', fake.apiBase), code: 0, sent: true,
      answer: () => ({ status: 302, headers: { location: `${fake.apiBase}/signed-out` } }),
      stderr: () => 'Signed out.\n' },
    { name: 'server error', content: () => stored('sess_live', fake.apiBase), code: 1, sent: true,
      answer: () => ({ status: 500, body: 'oops' }), stderr: () => `${kUnconfirmed}quv auth: request_failed\n` },
    { name: 'QUV_SESSION is noted', content: () => stored('sess_live', fake.apiBase), env: { QUV_SESSION: 'x' },
      code: 0, sent: true,
      stderr: () => 'Note: QUV_SESSION is set; logout only clears the stored session.\nSigned out.\n' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      fake.state.addSession('sess_live', { account_id: 'acct_w', email: 'w@example.com' });
      if (c.answer) fake.route('POST', '/logout', c.answer());
      const r = await run(['logout', 'further', 'words'], { content: c.content?.(), env: c.env });
      assert.equal(r.code, c.code, r.stderr);
      assert.equal(r.stderr, c.stderr(r.file));
      assert.equal(existsSync(r.localFile), Boolean(c.kept));
      const sent = fake.requestsTo('POST', '/logout');
      assert.equal(sent.length, c.sent ? 1 : 0);
      assert.equal(fake.requests.length, sent.length, 'no other request, no redirect followed');
      if (c.revoked) assert.ok(fake.state.revokedSessions.has(c.revoked));
    });
  }
});

// A request for help in the first place shows the usage and does nothing
// else: no request, the stored session untouched. Later words stay ignored.
describe('help', () => {
  const cases = [
    ['logout', '-h'], ['logout', '--help'], ['logout', '-help', 'x'],
    ['whoami', '-h'], ['whoami', '--help'], ['whoami', '--h=1'],
  ];
  for (const args of cases) {
    test(args.join(' '), async () => {
      fake.state.addSession('sess_help', { account_id: 'acct_w', email: 'w@example.com' });
      const r = await run(args, { content: stored('sess_help', fake.apiBase) });
      assert.equal(r.code, 2, r.stderr);
      assert.equal(r.stderr, `Usage of ${args[0]}:\n`);
      assert.ok(existsSync(r.localFile), 'the session file stays');
      assert.equal(fake.requests.length, 0);
      assert.ok(!fake.state.revokedSessions.has('sess_help'));
    });
  }
  test('a help flag after another word is ignored', async () => {
    const r = await run(['whoami', 'extra', '-h'], { env: { QUV_SESSION: 'sess_help' } });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stderr, /^account_id: acct_w\n/);
  });
});
