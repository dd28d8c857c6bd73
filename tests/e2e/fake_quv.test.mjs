// The fake service itself, driven through its proxy by Node's own TLS
// client: the tunnel and certificate, the request log, scripting, and the
// default API that the binary's tests lean on.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import tls from 'node:tls';
import { promisify } from 'node:util';

import {
  isWindowsBuild,
  kCipherSuite,
  runBinary,
  sourceDir,
  spawnServer,
  startFakeQuv,
  tempDir,
} from './lib/index.mjs';

// Opens a CONNECT tunnel to target through the fake; resolves with
// { status, socket }.
function connectTunnel(fake, target) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: fake.proxyPort, method: 'CONNECT', path: target });
    req.on('connect', (res, socket) => resolve({ status: res.statusCode, socket }));
    req.on('error', reject);
    req.end();
  });
}

// One HTTPS request to the fake's API host through the proxy, trusting only
// the fake's CA. Resolves with { status, headers, body (Buffer), json }.
async function api(fake, method, path, { headers = {}, body, host = 'api.dev.quv.example' } = {}) {
  const { status, socket } = await connectTunnel(fake, `${host}:443`);
  assert.equal(status, 200, `CONNECT ${host}`);
  return new Promise((resolve, reject) => {
    const req = https.request(
      {
        method,
        path,
        host,
        headers,
        createConnection: () => tls.connect({ socket, servername: host, ca: fake.caPem }),
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const buf = Buffer.concat(chunks);
          let json;
          try {
            json = JSON.parse(buf.toString('utf8'));
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode, headers: res.headers, body: buf, json });
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

describe('fake quv', () => {
  let fake;
  before(async () => {
    fake = await startFakeQuv({ quiet: true });
  });
  after(async () => {
    await fake.close();
  });

  test('tunnels only to the hosts it serves, on port 443', async () => {
    const cases = ['example.com:443', 'api.dev.quv.example:80', 'api.quv.example:443', 'garbage'];
    for (const target of cases) {
      const { status, socket } = await connectTunnel(fake, target);
      socket.destroy();
      assert.equal(status, 403, target);
      assert.ok(fake.refused.some((r) => r.target === target), `${target} logged`);
    }
    const plain = await new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: fake.proxyPort, path: 'http://api.dev.quv.example/v1/me' }, (res) => {
        res.resume();
        resolve(res.statusCode);
      }).on('error', reject);
    });
    assert.equal(plain, 403);
    assert.equal(fake.requests.length, 0);
  });

  test('its certificate is trusted through the test CA only', async () => {
    const { socket } = await connectTunnel(fake, 'api.dev.quv.example:443');
    const err = await new Promise((resolve) => {
      const s = tls.connect({ socket, servername: 'api.dev.quv.example' });
      s.on('secureConnect', () => resolve(null));
      s.on('error', resolve);
    });
    socket.destroy();
    assert.ok(err, 'the system roots do not trust the fake');
    const r = await api(fake, 'GET', '/v1/nothing');
    assert.equal(r.status, 404);
    assert.deepEqual(r.json, { error: 'not_found' });
  });

  test('records the raw path, the query, every header and the body bytes', async () => {
    fake.clearRequests();
    const body = Buffer.from([0, 1, 2, 255, 10]);
    await api(fake, 'POST', '/v1/topics/a%2Fb%3Fc/commits?since=0&x=%20', {
      headers: { 'X-Quv-Epoch': '7', 'Content-Type': 'application/octet-stream' },
      body,
    });
    const [r] = fake.requests;
    assert.equal(r.method, 'POST');
    assert.equal(r.path, '/v1/topics/a%2Fb%3Fc/commits');
    assert.equal(r.query, 'since=0&x=%20');
    assert.equal(r.searchParams.get('x'), ' ');
    assert.equal(r.headers['x-quv-epoch'], '7');
    assert.deepEqual(r.headerValues('X-QUV-EPOCH'), ['7']);
    assert.equal(r.sni, 'api.dev.quv.example');
    assert.deepEqual(r.body, body);
  });

  test('scripted routes win, count down, and may fall through', async () => {
    fake.addTopic({ topic_id: 't_script' });
    fake.route('GET', /^\/v1\/topics\/[^/]+\/soul$/, (req, ctx) => {
      if (!req.path.includes('t_script')) return undefined;
      const r = ctx.fallthrough();
      return { ...r, headers: { 'x-extra': 'yes' } };
    });
    // Registered later, so tried first.
    const exact = fake.route('GET', '/v1/topics/t_script/soul', { status: 503, json: { error: 'busy' } }, { times: 1 });
    fake.sequence('POST', '/v1/auth/device/token', [
      { status: 400, json: { error: 'authorization_pending' } },
      { status: 429, body: 'slow' },
    ]);

    const first = await api(fake, 'GET', '/v1/topics/t_script/soul');
    assert.equal(first.status, 503);
    assert.equal(exact.hits, 1);
    const second = await api(fake, 'GET', '/v1/topics/t_script/soul');
    assert.equal(second.status, 200);
    assert.equal(second.headers['x-extra'], 'yes');
    assert.equal(second.json.topic_id, 't_script');
    const other = await api(fake, 'GET', '/v1/topics/t_none/soul');
    assert.equal(other.status, 404);

    const polls = [];
    for (let i = 0; i < 3; i++) {
      polls.push((await api(fake, 'POST', '/v1/auth/device/token', { body: '{}' })).status);
    }
    assert.deepEqual(polls, [400, 429, 400]); // the last one is the default API's
    fake.clearRoutes();
  });

  test('publishes, lists and serves bodies per topic', async () => {
    fake.addTopic({ topic_id: 't_pub' });
    fake.addTopic({ topic_id: 't_enc', crypto_mode: 'e2e_mls' });
    const auth = { Authorization: 'Bearer k1' };
    const cases = [
      { name: 'markdown', topic: 't_pub', headers: { ...auth, 'X-Quv-Body-Type': 'markdown', 'Idempotency-Key': 'i1' }, body: 'hi', status: 201 },
      { name: 'repeated key', topic: 't_pub', headers: { ...auth, 'X-Quv-Body-Type': 'markdown', 'Idempotency-Key': 'i1' }, body: 'again', status: 200 },
      { name: 'no credential', topic: 't_pub', headers: { 'X-Quv-Body-Type': 'markdown' }, body: 'x', status: 401 },
      { name: 'bad body type', topic: 't_pub', headers: { ...auth, 'X-Quv-Body-Type': 'Markdown' }, body: 'x', status: 400 },
      { name: 'json that is not', topic: 't_pub', headers: { ...auth, 'X-Quv-Body-Type': 'json' }, body: '{', status: 400 },
      { name: 'plaintext to encrypted', topic: 't_enc', headers: { ...auth, 'X-Quv-Body-Type': 'markdown' }, body: 'x', status: 409 },
      { name: 'mls without epoch', topic: 't_enc', headers: { ...auth, 'X-Quv-Body-Type': 'mls', 'X-Quv-Cipher-Suite': kCipherSuite }, body: 'x', status: 400 },
      { name: 'mls', topic: 't_enc', headers: { ...auth, 'X-Quv-Body-Type': 'mls', 'X-Quv-Epoch': '3', 'X-Quv-Cipher-Suite': kCipherSuite }, body: Buffer.from([1, 2, 3]), status: 201 },
      { name: 'mls to plain topic', topic: 't_pub', headers: { ...auth, 'X-Quv-Body-Type': 'mls', 'X-Quv-Epoch': '3', 'X-Quv-Cipher-Suite': kCipherSuite }, body: 'x', status: 409 },
      { name: 'unknown topic', topic: 't_nope', headers: { ...auth, 'X-Quv-Body-Type': 'markdown' }, body: 'x', status: 404 },
    ];
    const ids = {};
    for (const c of cases) {
      const r = await api(fake, 'POST', `/v1/topics/${c.topic}/messages`, { headers: c.headers, body: c.body });
      assert.equal(r.status, c.status, c.name);
      if (r.status < 300) ids[c.name] = r.json.id;
    }
    assert.equal(ids['repeated key'], ids.markdown);

    const list = await api(fake, 'GET', '/v1/topics/t_pub/messages');
    assert.deepEqual(list.json.messages.map((m) => m.id), [ids.markdown]);
    assert.equal(list.json.messages[0].body, undefined);

    const plain = await api(fake, 'GET', `/v1/messages/${ids.markdown}/body`);
    assert.equal(plain.body.toString(), 'hi');
    assert.equal(plain.headers['x-quv-crypto-mode'], 'none');
    const sealed = await api(fake, 'GET', `/v1/messages/${ids.mls}/body`);
    assert.deepEqual(sealed.body, Buffer.from([1, 2, 3]));
    assert.equal(sealed.headers['x-quv-crypto-mode'], 'e2e_mls');
    assert.equal(fake.topic('t_enc').messages[0].epoch, 3);
  });

  test('serves a topic handshake history since a sequence number', async () => {
    fake.addTopic({ topic_id: 't_mls', crypto_mode: 'e2e_mls' });
    const a = fake.addCommit('t_mls', { welcome: Buffer.from('W') });
    const posted = await api(fake, 'POST', '/v1/topics/t_mls/commits', {
      headers: { Authorization: 'Bearer k' },
      body: JSON.stringify({ commit: Buffer.from('C').toString('base64') }),
    });
    assert.equal(posted.status, 201);
    const all = await api(fake, 'GET', '/v1/topics/t_mls/commits?since=0');
    assert.deepEqual(all.json.commits, [
      { seq: a.seq, welcome: 'Vw==' },
      { seq: posted.json.seq, commit: 'Qw==' },
    ]);
    const later = await api(fake, 'GET', `/v1/topics/t_mls/commits?since=${a.seq}`);
    assert.equal(later.json.commits.length, 1);
  });

  test('account calls follow sessions, account keys and ownership', async () => {
    fake.addSession('s_owner', { account_id: 'acct_o', email: 'o@example.com' });
    fake.addSession('s_other', { account_id: 'acct_x', email: 'x@example.com' });
    fake.addAccountKey('quv_ak_1', 'acct_o');
    fake.addTopic({ topic_id: 't_own', owner: 'acct_o', followers: ['acct_x'] });
    fake.addTopic({ topic_id: 't_pubvis', owner: 'acct_o', visibility: 'public' });
    const bearer = (t) => (t ? { Authorization: `Bearer ${t}` } : {});
    const mode = (m, confirm = true) => JSON.stringify({ confirm, crypto_mode: m });
    const cases = [
      ['GET', '/v1/topics', 's_owner', undefined, 200],
      ['GET', '/v1/topics', 'quv_ak_1', undefined, 200],
      ['GET', '/v1/topics', '', undefined, 401],
      ['GET', '/v1/me', 's_owner', undefined, 200],
      ['GET', '/v1/me', 'quv_ak_1', undefined, 403],
      ['GET', '/v1/me/subscriptions', 's_other', undefined, 200],
      ['POST', '/v1/topics/t_own/crypto-mode', 'quv_ak_1', mode('e2e_mls'), 403],
      ['POST', '/v1/topics/t_own/crypto-mode', 's_other', mode('e2e_mls'), 403],
      ['POST', '/v1/topics/t_own/crypto-mode', 's_owner', mode('e2e_mls', false), 400],
      ['POST', '/v1/topics/t_own/crypto-mode', 's_owner', mode('E2E'), 400],
      ['POST', '/v1/topics/t_pubvis/crypto-mode', 's_owner', mode('e2e_mls'), 409],
      ['POST', '/v1/topics/t_own/crypto-mode', 's_owner', mode('e2e_mls'), 200],
      ['POST', '/v1/topics/t_own/crypto-mode', 's_owner', mode('none'), 200],
    ];
    const answers = [];
    for (const [method, path, tok, body, status] of cases) {
      const r = await api(fake, method, path, { headers: bearer(tok), body });
      assert.equal(r.status, status, `${method} ${path} as ${tok || 'nobody'}`);
      answers.push(r.json);
    }
    assert.deepEqual(answers[0].topics.map((t) => t.topic_id), ['t_own', 't_pubvis']);
    assert.deepEqual(answers[3], { account_id: 'acct_o', email: 'o@example.com' });
    assert.deepEqual(answers[5].subscriptions.map((t) => t.topic_id), ['t_own']);
    assert.deepEqual(answers.at(-1), { topic_id: 't_own', crypto_mode: 'none', visibility: 'private', downgraded: true });
  });

  test('signs in by device code and by magic link, and signs out', async () => {
    fake.state.auth.pendingPolls = 1;
    const code = await api(fake, 'POST', '/v1/auth/device/code', { body: '{"client":"quv-mcp"}' });
    assert.equal(code.status, 200);
    assert.equal(code.json.interval, 1);
    const poll = () => api(fake, 'POST', '/v1/auth/device/token', { body: JSON.stringify({ device_code: code.json.device_code }) });
    assert.deepEqual((await poll()).json, { error: 'authorization_pending' });
    const ok = await poll();
    assert.equal(ok.status, 200);
    assert.equal(ok.json.account_id, 'acct_signin');
    assert.deepEqual((await poll()).json, { error: 'invalid_grant' });

    const me = await api(fake, 'GET', '/v1/me', { headers: { Authorization: `Bearer ${ok.json.session}` } });
    assert.equal(me.json.email, 'signin@example.com');

    assert.equal((await api(fake, 'POST', '/v1/auth/magic-link', { body: '{"email":"m@example.com"}' })).status, 200);
    const link = fake.state.magicLinks.at(-1);
    assert.equal(link.email, 'm@example.com');
    const consume = () => api(fake, 'POST', '/v1/auth/magic-link/consume', { body: JSON.stringify({ token: link.token }) });
    const got = await consume();
    assert.equal(got.status, 200);
    assert.equal((await consume()).status, 400, 'a link works once');

    const out = () => api(fake, 'POST', '/logout', { headers: { Authorization: `Bearer ${got.json.session}` } });
    assert.equal((await out()).status, 200);
    assert.equal((await out()).status, 401);
    fake.state.auth.pendingPolls = 0;
  });
});

test('runs as its own process, seeded from a file', async () => {
  const seed = path.join(tempDir(), 'seed.json');
  writeFileSync(seed, JSON.stringify({ topics: [{ topic_id: 't_seeded', alias: 'seeded' }] }));
  const child = spawn(process.execPath, [path.join(sourceDir, 'testing/fake-quv/main.mjs'), '--seed', seed], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    const line = await new Promise((resolve, reject) => {
      let buf = '';
      child.stdout.on('data', (c) => {
        buf += c;
        if (buf.includes('\n')) resolve(buf.slice(0, buf.indexOf('\n')));
      });
      child.on('exit', (code) => reject(new Error(`exited early with ${code}`)));
    });
    const info = JSON.parse(line);
    assert.equal(info.api_base, 'https://api.dev.quv.example');
    const fake = { proxyPort: info.proxy_port, caPem: readFileSync(info.ca_path, 'utf8') };
    const soul = await api(fake, 'GET', '/v1/topics/t_seeded/soul');
    assert.equal(soul.json.alias, 'seeded');
  } finally {
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: 0, signal: null });
  }
});

// The way a new user tries the program: the script starts the fake with its
// demo topic and prints the variables; sign-in, the tools and the stop work
// with nothing else.
test('scripts/fake-quv: a demo service for sign-in and the tools, and its stop',
  { skip: isWindowsBuild() && 'the script is for a Linux shell' }, async () => {
    const run = promisify(execFile);
    const names = ['QUV_API_BASE', 'HTTPS_PROXY', 'SSL_CERT_FILE', 'QUV_TOPIC_ID', 'QUV_PUBLISH_KEY',
      'QUV_CONFIG_DIR', 'QUV_FAKE_DIR'];
    const shown = names.map((n) => `printf '%s=%s\\n' ${n} "$${n}"`).join('; ');
    const started = await run('bash', ['-c', `eval "$(./scripts/fake-quv)" && ${shown}`], { cwd: sourceDir });
    const vars = Object.fromEntries(started.stdout.trim().split('\n').map((l) => l.split(/=(.*)/s).slice(0, 2)));
    assert.ok(vars.QUV_FAKE_DIR, started.stdout);
    const pid = Number(readFileSync(path.join(vars.QUV_FAKE_DIR, 'pid'), 'utf8'));
    let stopped = false;
    try {
      assert.equal(vars.QUV_API_BASE, 'https://api.dev.quv.example');
      assert.equal(vars.QUV_CONFIG_DIR, path.join(vars.QUV_FAKE_DIR, 'config'));
      const login = await runBinary({ env: vars, args: ['login'] });
      assert.equal(login.code, 0, login.stderr);

      const srv = spawnServer({ env: vars });
      await srv.initialize();
      const topics = await srv.callTool('list_topics', {});
      assert.deepEqual(topics.structuredContent.topics.map((t) => t.topic_id), ['t_demo']);
      const published = await srv.callTool('publish', { body: 'Hello from quv-mcp' });
      assert.equal(published.isError, false, JSON.stringify(published));
      const listed = await srv.callTool('list_envelopes', {});
      assert.equal(listed.structuredContent.messages[0].id, published.structuredContent.id);
      const fetched = await srv.callTool('fetch_body', { message_id: published.structuredContent.id });
      assert.equal(fetched.structuredContent.body, 'Hello from quv-mcp');
      assert.equal((await srv.finish()).code, 0);

      const stop = await run('bash', ['scripts/fake-quv', 'stop'], {
        cwd: sourceDir,
        env: { ...process.env, QUV_FAKE_DIR: vars.QUV_FAKE_DIR },
      });
      stopped = true;
      assert.match(stop.stdout, /^unset QUV_API_BASE HTTPS_PROXY SSL_CERT_FILE /);
      assert.equal(existsSync(vars.QUV_FAKE_DIR), false);
      // The fake has ended, and removed its CA with it.
      for (let i = 0; i < 100 && existsSync(vars.SSL_CERT_FILE); i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal(existsSync(vars.SSL_CERT_FILE), false);
    } finally {
      if (!stopped) process.kill(pid, 'SIGTERM');
    }
  });
