// Encrypted topics in device mode: the device directory is enrolled through
// the C interface (quv-mls-tool), a ts-mls peer owns the topic's group, and
// quv-mcp seals and opens in-process. Everything the peer sends reaches the
// binary through the fake service's commit history and message store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';

import { startFakeQuv, spawnServer, tempDir, kCipherSuite, launch } from './lib/index.mjs';
import { TsPeer, toHex, utf8 } from '../interop/ts_peer.mjs';

// The device tool comes from the build; without it the test skips, except
// in CI, where a missing tool is a failure.
function deviceTool() {
  const candidates = [
    process.env.QUV_MLS_TOOL_BIN,
    process.env.QUV_BINARY_DIR && path.join(process.env.QUV_BINARY_DIR, 'mlsdevice', 'tools', 'quv-mls-tool'),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (found) return { bin: found, skip: false };
  const reason = 'quv-mls-tool is not built (set QUV_MLS_TOOL_BIN)';
  if (process.env.CI === 'true') throw new Error(reason);
  return { bin: undefined, skip: reason };
}
const tool = deviceTool();

const text = (r) => r.content[0].text;
const fromB64 = (line) => Buffer.from(line.trim(), 'base64');
const hex = (buf) => toHex(buf);

let fake;
before(async () => {
  fake = await startFakeQuv();
});
after(async () => {
  await fake.close();
});

// One quv-mcp run with the given device directory (undefined: none).
async function withServer(mlsDir, fn) {
  const srv = spawnServer({ fake, env: { QUV_PUBLISH_KEY: 'pk_d', QUV_MLS_DIR: mlsDir } });
  await srv.initialize();
  try {
    return await fn(srv);
  } finally {
    const { code, stderr } = await srv.finish();
    assert.equal(code, 0, stderr);
  }
}

// Publishes through the binary; returns the request the fake received.
async function publish(srv, topic, body) {
  fake.clearRequests();
  const r = await srv.callTool('publish', { topic_id: topic, body });
  assert.equal(r.isError, false, text(r));
  assert.deepEqual(fake.requests.map((q) => `${q.method} ${q.url}`), [
    `GET /v1/topics/${topic}/soul`,
    `GET /v1/topics/${topic}/commits?since=0`,
    `POST /v1/topics/${topic}/messages`,
  ]);
  const post = fake.requests[2];
  assert.equal(post.headers['x-quv-body-type'], 'mls');
  assert.equal(post.headers['x-quv-cipher-suite'], kCipherSuite);
  assert.ok(!post.body.includes(Buffer.from(body)), 'the body went out in the clear');
  return { post, id: r.structuredContent.id };
}

// Runs the device tool; returns { status, stdout, stderr }.
function runTool(args) {
  const l = launch(tool.bin, args);
  const r = spawnSync(l.command, l.args, { env: l.env, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

test('device mode end to end with a ts-mls peer', { skip: tool.skip }, async (t) => {
  const topic = 't_dev_e2e';
  fake.addTopic({ topic_id: topic, crypto_mode: 'e2e_mls' });
  // A folder and an identity as a user with an accented name has them.
  const dir = path.join(tempDir('quv-device-'), 'Zoë Test', 'Quv Geräte', 'Gerät A');
  const run = (args) => {
    const r = runTool(args);
    assert.equal(r.status, 0, r.stderr);
    return r.stdout;
  };

  // The device is enrolled and offers a KeyPackage; the peer makes the
  // topic's group and adds it. The fake serves the add as one entry.
  const publicKey = run(['ensure-device', dir, 'Zoës Assistent']).trim();
  assert.match(publicKey, /^[0-9a-f]{64}$/);
  const keyPackage = fromB64(run(['key-package', dir]));
  const alice = await TsPeer.create('alice');
  await alice.createGroup(utf8(topic));
  const added = await alice.add([hex(keyPackage)], { ratchetTree: true });
  fake.addCommit(topic, { commit: Buffer.from(added.commit, 'hex'), welcome: Buffer.from(added.welcome, 'hex') });

  const carol = await TsPeer.create('carol');
  await withServer(` ${dir} `, async (srv) => {
    await t.test('publish joins, seals and carries the epoch', async () => {
      const body = 'Deploy done\nall green';
      const { post } = await publish(srv, topic, body);
      assert.equal(post.headers['x-quv-epoch'], '1');
      // The first line of a sealed body is not sent as a plaintext title.
      assert.equal(post.headers['x-quv-title'], undefined);
      assert.deepEqual(await alice.process(hex(post.body)), { kind: 'application', text: body });
    });

    await t.test('fetch_body opens what the peer sealed', async () => {
      const sealed = Buffer.from(await alice.seal('from alice'), 'hex');
      const id = fake.addMessage(topic, { body: sealed, body_type: 'mls', epoch: 1 }).id;
      fake.clearRequests();
      const r = await srv.callTool('fetch_body', { message_id: id, topic_id: topic });
      assert.equal(r.isError, false, text(r));
      assert.equal(text(r), 'from alice');
      assert.deepEqual(fake.requests.map((q) => q.url), [
        `/v1/messages/${id}/body`,
        `/v1/topics/${topic}/commits?since=0`,
      ]);
    });

    await t.test('a later commit is applied before the next seal', async () => {
      const addCarol = await alice.add([await carol.keyPackage()], { ratchetTree: true });
      await carol.join(addCarol.welcome);
      // Carol's Welcome is offered to the device too; it fits none of its
      // key packages and is passed over.
      fake.addCommit(topic, {
        commit: Buffer.from(addCarol.commit, 'hex'),
        welcome: Buffer.from(addCarol.welcome, 'hex'),
      });
      const { post } = await publish(srv, topic, 'three of us');
      assert.equal(post.headers['x-quv-epoch'], '2');
      for (const peer of [alice, carol]) {
        assert.deepEqual(await peer.process(hex(post.body)), { kind: 'application', text: 'three of us' },
          peer.name);
      }
    });

    await t.test('a message the device cannot open is never shown', async () => {
      const id = fake.addMessage(topic, { body: Buffer.from('not mls'), body_type: 'mls', epoch: 2 }).id;
      const r = await srv.callTool('fetch_body', { message_id: id, topic_id: topic });
      assert.equal(r.isError, true);
      assert.equal(text(r), 'error: encrypted body (crypto_mode e2e_mls); cannot decrypt: this device ' +
        'is not in the group, or its local state is behind the topic');
    });
  });

  await t.test('without QUV_MLS_DIR nothing is sent', async () => {
    const sealed = Buffer.from(await alice.seal('still secret'), 'hex');
    const id = fake.addMessage(topic, { body: sealed, body_type: 'mls', epoch: 2 }).id;
    await withServer(undefined, async (srv) => {
      fake.clearRequests();
      const r = await srv.callTool('publish', { topic_id: topic, body: 'plain?' });
      assert.equal(r.isError, true);
      assert.equal(r.structuredContent.error, 'encrypted_topic');
      assert.equal(r.structuredContent.topic_id, topic);
      assert.deepEqual(fake.requests.map((q) => `${q.method} ${q.url}`), [`GET /v1/topics/${topic}/soul`]);

      const read = await srv.callTool('fetch_body', { message_id: id, topic_id: topic });
      assert.equal(read.isError, true);
      assert.equal(read.structuredContent.error, 'encrypted_topic');
      assert.ok(!text(read).includes(sealed.toString('base64')));
    });
  });
});

test('a failing tool command says what failed', { skip: tool.skip }, () => {
  const root = path.join(tempDir('quv-device-'), 'Zoë Test');
  const cases = [
    { args: ['key-package', path.join(root, 'kein Gerät')], status: 12, reason: 'failed (status 2)' },
    { args: ['ensure-device', path.join(root, 'Gerät B'), 'ö'.repeat(65)], status: 11,
      reason: 'invalid argument (status 1)' },
  ];
  for (const c of cases) {
    const r = runTool(c.args);
    const shown = c.args.slice(1).map((a) => ` "${a}"`).join('');
    assert.deepEqual(r, { status: c.status, stdout: '', stderr: `quv-mls-tool: ${c.args[0]}${shown}: ${c.reason}\n` });
  }
});
