// `quv-mcp login` against the fake service: the device code and the magic
// link, the saved session file, flags, unknown commands, and Ctrl-C while
// the command waits.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { QuvProcess, isWindowsBuild, makeEnv, programPath, runBinary, startFakeQuv, tempDir } from './lib/index.mjs';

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
  Object.assign(fake.state.auth, { interval: 1, expiresIn: 600, pendingPolls: 0 });
});

function start(args, { env, configDir = tempDir('quv-config-'), console = false } = {}) {
  const p = new QuvProcess({ args, env: makeEnv({ fake, extra: env, configDir }), console });
  return { p, configDir, file: path.join(configDir, 'session.json') };
}

// The saved file must be exactly the compact record, owner-only, and name a
// session that the fake issued. Windows has no modes: the file takes the
// access list of its folder, and of 0600 only the owner's write bit maps
// (the file is not read-only), which Wine shows as the owner's write bit.
function checkSaved(file, accountId) {
  const text = readFileSync(file, 'utf8');
  const { session } = JSON.parse(text);
  assert.ok(fake.state.sessions.has(session), 'the stored token is a live session');
  assert.equal(text, JSON.stringify({ session, account_id: accountId, api_base: fake.apiBase }));
  if (isWindowsBuild()) {
    assert.equal(statSync(file).mode & 0o200, 0o200, 'not read-only');
  } else {
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(path.dirname(file)).mode & 0o077, 0);
  }
  return session;
}

describe('device code', () => {
  test('prompts, polls and saves the session', async () => {
    fake.state.auth.pendingPolls = 1;
    // A folder that does not exist yet, named as a user with an accented
    // name has it.
    const configDir = path.join(tempDir('quv-config-'), 'Zoë Test', '.config', 'quv');
    const file = path.join(configDir, 'session.json');
    const r = await runBinary({ fake, args: ['login'], configDir });
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, '');
    const [code] = fake.requestsTo('POST', '/v1/auth/device/code');
    assert.deepEqual(code.json(), { client: 'quv-mcp' });
    const polls = fake.requestsTo('POST', '/v1/auth/device/token');
    assert.equal(polls.length, 2);
    const userCode = [...fake.state.deviceCodes.values()].at(-1).user_code;
    assert.equal(
      r.stderr,
      `Open https://quv.example/device?code=${userCode}\n` +
        `and confirm the code ${userCode}\n` +
        `Signed in (account acct_signin). Session saved to ${programPath(file)}\n`,
    );
    const session = checkSaved(file, 'acct_signin');
    assert.ok(!r.stderr.includes(session), 'the token is never shown');
  });

  test('notes a QUV_SESSION that takes precedence', async () => {
    const r = await runBinary({ fake, args: ['login'], env: { QUV_SESSION: ' ' } });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stderr, /\nNote: QUV_SESSION is set and takes precedence over the stored session\.\n$/);
  });

  test('a refusal fails without a file', async () => {
    fake.route('POST', '/v1/auth/device/token', { status: 400, json: { error: 'access_denied' } });
    const configDir = tempDir('quv-config-');
    const r = await runBinary({ fake, args: ['login'], configDir });
    assert.equal(r.code, 1);
    assert.match(r.stderr, /\nquv-mcp: login: quv auth: access_denied\n$/);
    assert.ok(!existsSync(path.join(configDir, 'session.json')));
  });
});

describe('magic link', () => {
  const kPrompt =
    'If m@example.com can sign in, a link is on its way.\n' +
    'Copy the link from the email without opening it (it works once), then paste it here:\n';

  // Starts `login -email`, waits for the prompt and pastes what paste()
  // makes of the mailed link; closes the input when close is set.
  async function magic(paste, { close = false } = {}) {
    const run = start(['login', '-email', 'm@example.com']);
    await run.p.waitForStderr(/paste it here:$/);
    const [sent] = fake.requestsTo('POST', '/v1/auth/magic-link');
    assert.deepEqual(sent.json(), { email: 'm@example.com' });
    const link = fake.state.magicLinks.at(-1).link;
    run.p.child.stdin.write(paste(link));
    if (close) run.p.closeStdin();
    return { ...run, result: await run.p.wait() };
  }

  const cases = [
    { name: 'a pasted link', paste: (l) => `${l}\n`, ok: true },
    { name: 'a link without a line feed at the end of input', paste: (l) => `  ${l}`, close: true, ok: true },
    { name: 'a bare token with blanks', paste: (l) => ` ${new URL(l).searchParams.get('token')} \r\n`, ok: true },
    { name: 'an empty line', paste: () => '\n', error: 'no token in that input' },
    { name: 'input that ends at once', paste: () => '', close: true, error: 'EOF' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      fake.state.addSession('sess_other', { account_id: 'acct_m', email: 'm@example.com' });
      const { result, file } = await magic(c.paste, { close: c.close });
      assert.equal(result.stdout, '');
      if (c.ok) {
        assert.equal(result.code, 0, result.stderr);
        assert.equal(result.stderr, `${kPrompt}Signed in (account acct_m). Session saved to ${programPath(file)}\n`);
        checkSaved(file, 'acct_m');
      } else {
        assert.equal(result.code, 1);
        assert.equal(result.stderr, `${kPrompt}quv-mcp: login: ${c.error}\n`);
        assert.ok(!existsSync(file));
        assert.equal(fake.requestsTo('POST', '/v1/auth/magic-link/consume').length, 0);
      }
    });
  }

  test('a failed identity lookup still signs in', async () => {
    fake.route('GET', '/v1/me', { status: 503 });
    const { result, file } = await magic((l) => `${l}\n`);
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stderr, /Signed in \(account \)\. Session saved to /);
    const { session } = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(readFileSync(file, 'utf8'), JSON.stringify({ session, api_base: fake.apiBase }));
  });
});

describe('command line', () => {
  const cases = [
    { name: 'unknown command', args: ['Login'], code: 2,
      stderr: (s) => assert.equal(s, 'quv-mcp: unknown command "Login" (want login, logout, or whoami)\n') },
    { name: 'help', args: ['login', '-h'], code: 2,
      stderr: (s) => {
        assert.match(s, /^Usage of login:\n/);
        assert.match(s, /-email string\n.*sign in with a magic link sent to this address instead of a device code\n$/);
      } },
    { name: 'unknown flag', args: ['login', '--nope'], code: 1,
      stderr: (s) => {
        assert.match(s, /^flag provided but not defined: -nope\nUsage of login:\n/);
        assert.match(s, /\nquv-mcp: login: flag provided but not defined: -nope\n$/);
      } },
    { name: 'refused API base', args: ['whoami'], env: { QUV_API_BASE: 'http://api.dev.quv.example' }, code: 1,
      stderr: (s) => assert.match(s, /^quv-mcp: whoami: .+\n$/) },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const r = await runBinary({ fake, args: c.args, env: c.env });
      assert.equal(r.code, c.code, r.stderr);
      assert.equal(r.stdout, '');
      c.stderr(r.stderr);
      assert.equal(fake.requests.length, 0);
    });
  }
});

describe('interrupt', () => {
  // Each case starts login, waits until it is blocked where named, then
  // presses Ctrl-C (SIGINT on Linux, the console's Ctrl-C event on
  // Windows); the process must end at once with "cancelled".
  const cases = [
    { name: 'while waiting for the paste', args: ['login', '-email', 'm@example.com'], ready: /paste it here:$/ },
    { name: 'between polls', args: ['login'], ready: /and confirm the code/, setup: () => { fake.state.auth.interval = 30; } },
    { name: 'during a request', args: ['login'], ready: /and confirm the code/,
      setup: () => fake.route('POST', '/v1/auth/device/token', { status: 200, json: {}, delayMs: 8000 }),
      waitFor: () => fake.waitForRequest((r) => r.path === '/v1/auth/device/token') },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      c.setup?.();
      const { p, file } = start(c.args, { console: true });
      await p.waitForStderr(c.ready);
      await c.waitFor?.();
      const sent = Date.now();
      p.interrupt();
      const r = await p.wait();
      assert.equal(r.code, 1, r.stderr);
      assert.equal(r.signal, null);
      assert.match(r.stderr, /\nquv-mcp: cancelled\n$/);
      assert.equal(r.stdout, '');
      assert.ok(Date.now() - sent < 10000, 'ends promptly');
      assert.ok(!existsSync(file));
    });
  }
});
