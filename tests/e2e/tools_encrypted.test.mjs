// Encrypted topics through sidecar mode: the device directory holds only
// snapshot.bin, so the bridge runs the fake sidecar (testing/fake-mls) for
// each step. Its seal is reversible, so fetch_body can open what publish
// sealed.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';

import { startFakeQuv, spawnServer, tempDir } from './lib/index.mjs';

const kSidecar = process.env.QUV_FAKE_MLS_BIN;
if (!kSidecar) throw new Error('QUV_FAKE_MLS_BIN is not set: run the e2e tests through ctest, or set it to the built fake-quv-mls');
const kSuite = 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519';

let fake;
before(async () => {
  fake = await startFakeQuv();
});
after(async () => {
  await fake.close();
});
beforeEach(() => {
  fake.clearRequests();
  fake.clearRoutes();
});

// A fresh device directory for the fake sidecar, and its run log.
function sidecarDir() {
  const root = tempDir('quv-mls-');
  const dir = path.join(root, 'device');
  mkdirSync(dir);
  writeFileSync(path.join(dir, 'snapshot.bin'), '{}');
  const log = path.join(root, 'runs.log');
  writeFileSync(log, '');
  const envLog = path.join(root, 'env.log');
  writeFileSync(envLog, '');
  const lines = (f) => readFileSync(f, 'utf8').split('\n').filter(Boolean);
  return { dir, log, envLog, runs: () => lines(log).map((l) => l.split(' ')[0]), envNames: () => new Set(lines(envLog)) };
}

// A topic whose history welcomes the device (epoch 1) and moves it to
// epoch 2. The base64 texts carry line breaks, which the client skips.
function encryptedTopic(id) {
  fake.addTopic({ topic_id: id, crypto_mode: 'e2e_mls' });
  const wrap = (s) => Buffer.from(s).toString('base64').replace(/(.{4})/g, '$1\r\n');
  fake.addCommit(id, { welcome: wrap(`welcome:${id}`) });
  fake.addCommit(id, { welcome: '!!not base64!!', commit: wrap(`commit:${id}:2`) });
}

async function withServer(sc, env, fn) {
  const srv = spawnServer({
    fake,
    env: { QUV_PUBLISH_KEY: 'pk_e', QUV_SK: 'sk_e', QUV_MLS_DIR: ` ${sc.dir} `, QUV_MLS_BIN: kSidecar,
      FAKE_MLS_LOG: sc.log, FAKE_MLS_ENV_LOG: sc.envLog, ...env },
  });
  await srv.initialize();
  try {
    return await fn(srv);
  } finally {
    const { code } = await srv.finish();
    assert.equal(code, 0);
  }
}

const text = (r) => r.content[0].text;

test('publish seals, fetch_body opens', async () => {
  encryptedTopic('t_e');
  const sc = sidecarDir();
  await withServer(sc, {}, async (srv) => {
    const r = await srv.callTool('publish', { topic_id: 't_e', body: '  Build finished \nthe rest', body_type: 'json' });
    assert.equal(r.isError, false, text(r));
    assert.deepEqual(Object.keys(r.structuredContent), ['body_type', 'id', 'topic_id']);
    assert.equal(r.structuredContent.body_type, 'json');
    assert.deepEqual(fake.requests.map((q) => `${q.method} ${q.url}`), [
      'GET /v1/topics/t_e/soul',
      'GET /v1/topics/t_e/commits?since=0',
      'POST /v1/topics/t_e/messages',
    ]);
    // The welcome comes before the commit; the bad welcome is skipped and
    // its commit still applied.
    assert.deepEqual(sc.runs(), ['join-welcome', 'apply', 'seal', 'epoch']);
    const post = fake.requests[2];
    assert.equal(post.headers['x-quv-body-type'], 'mls');
    assert.equal(post.headers['content-type'], 'application/octet-stream');
    assert.equal(post.headers['x-quv-epoch'], '2');
    assert.equal(post.headers['x-quv-cipher-suite'], kSuite);
    // No title is taken from the sealed body.
    assert.equal(post.headers['x-quv-title'], undefined);
    assert.ok(!post.body.includes('Build finished'));
    // The read token is the first of QUV_AK, QUV_PUBLISH_KEY and QUV_SK.
    assert.equal(fake.requests[1].headers.authorization, 'Bearer pk_e');

    fake.clearRequests();
    const titled = await srv.callTool('publish', { topic_id: 't_e', body: 'x', title: 'Shown' });
    assert.equal(titled.structuredContent.title, 'Shown');
    assert.equal(fake.requestsTo('POST', '/v1/topics/t_e/messages')[0].headers['x-quv-title'], 'Shown');

    fake.clearRequests();
    const opened = await srv.callTool('fetch_body', { message_id: r.structuredContent.id, topic_id: 't_e' });
    assert.equal(opened.isError, false, text(opened));
    assert.equal(text(opened), '  Build finished \nthe rest');
    assert.deepEqual(fake.requests.map((q) => q.url), [
      `/v1/messages/${r.structuredContent.id}/body`,
      '/v1/topics/t_e/commits?since=0',
    ]);

    // Without a topic id the device cannot pick a group: no further request.
    fake.clearRequests();
    const nokey = await srv.callTool('fetch_body', { message_id: r.structuredContent.id });
    assert.equal(text(nokey),
      'error: encrypted body (crypto_mode e2e_mls); this client has no key and will not print ciphertext');
    assert.equal(fake.requests.length, 1);

    const mode = await srv.callTool('topic_crypto', { topic_id: 't_e' });
    assert.deepEqual(mode.structuredContent, { crypto_mode: 'e2e_mls', mls_dir_set: true, topic_id: 't_e', visibility: 'private' });
  });
});

test('sidecar failures', async () => {
  encryptedTopic('t_f');
  const other = 't_g';
  encryptedTopic(other);
  const foreign = fake.addMessage(other, { body: 'FAKEMLS1t_g\n1\nxyz', body_type: 'mls', epoch: 1 }).id;
  const cases = [
    { env: { FAKE_MLS_FAIL: 'seal' }, error: 'encrypted topic: fake-mls: seal refused by test', runs: ['seal'] },
    { env: { FAKE_MLS_SILENT_FAIL: 'seal' }, error: 'encrypted topic: exit status 4', runs: ['seal'] },
    { env: { FAKE_MLS_EPOCH: 'two' }, error: 'encrypted topic: quv-mls epoch', runs: ['seal', 'epoch'] },
    { env: { FAKE_MLS_EPOCH: '9223372036854775808' }, error: 'encrypted topic: quv-mls epoch', runs: ['seal', 'epoch'] },
    { env: { QUV_MLS_BIN: path.join(tempDir(), 'missing-quv-mls') }, error: /^encrypted topic: .+/, runs: [] },
  ];
  for (const c of cases) {
    const sc = sidecarDir();
    fake.clearRequests();
    await withServer(sc, c.env, async (srv) => {
      const r = await srv.callTool('publish', { topic_id: 't_f', body: 'hello' });
      assert.equal(r.isError, true);
      if (c.error instanceof RegExp) assert.match(text(r).slice('error: '.length), c.error);
      else assert.equal(text(r), `error: ${c.error}`);
      assert.deepEqual(sc.runs().filter((s) => s === 'seal' || s === 'epoch'), c.runs);
      assert.equal(fake.requestsTo('POST', /messages$/).length, 0);
    });
  }
  // Opening a message of a group the device is not in.
  const sc = sidecarDir();
  await withServer(sc, {}, async (srv) => {
    const r = await srv.callTool('fetch_body', { message_id: foreign, topic_id: 't_f' });
    assert.equal(text(r), 'error: encrypted body (crypto_mode e2e_mls); fake-mls: sealed for another group');
  });
});

test('a refused commit history does not stop the publish', async () => {
  encryptedTopic('t_h');
  const sc = sidecarDir();
  writeFileSync(path.join(sc.dir, 'snapshot.bin'), JSON.stringify({ groups: { t_h: { epoch: 5 } } }));
  fake.route('GET', /\/commits/, { status: 500, json: { error: 'boom' } });
  await withServer(sc, {}, async (srv) => {
    const r = await srv.callTool('publish', { topic_id: 't_h', body: 'still sent' });
    assert.equal(r.isError, false, text(r));
    assert.deepEqual(sc.runs(), ['seal', 'epoch']);
    assert.equal(fake.requestsTo('POST', '/v1/topics/t_h/messages')[0].headers['x-quv-epoch'], '5');
  });
});

test('a chatty sidecar does not stall the bridge', async () => {
  encryptedTopic('t_c');
  const sc = sidecarDir();
  // Both far beyond a pipe's buffer; together still under the service's
  // 1 MiB limit.
  const body = 'b'.repeat(400000);
  await withServer(sc, { FAKE_MLS_FLOOD: 'seal:600000' }, async (srv) => {
    const r = await srv.callTool('publish', { topic_id: 't_c', body });
    assert.equal(r.isError, false, text(r));
    const post = fake.requestsTo('POST', '/v1/topics/t_c/messages')[0];
    assert.ok(post.body.length >= 1000000);
  });
});

test('the sidecar gets no service credentials', async () => {
  encryptedTopic('t_env');
  const sc = sidecarDir();
  const keys = JSON.stringify({ t_env: 'tk_env' });
  await withServer(sc, { QUV_AK: 'quv_ak_e', QUV_SESSION: 'sess_e', QUV_KEYS: keys }, async (srv) => {
    const r = await srv.callTool('publish', { topic_id: 't_env', body: 'hello' });
    assert.equal(r.isError, false, text(r));
  });
  const seen = sc.envNames();
  assert.ok(seen.has('QUV_MLS_DIR'), [...seen].join(' '));
  for (const name of ['QUV_AK', 'QUV_SESSION', 'QUV_SK', 'QUV_PUBLISH_KEY', 'QUV_KEYS']) {
    assert.ok(!seen.has(name), `${name} reached the sidecar`);
  }
});
