// Every tool against the fake service on plain topics, with its errors.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { isWindowsBuild, startFakeQuv, spawnServer } from './lib/index.mjs';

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

// Runs calls against one server with the given environment; returns the
// tool results in order.
async function withServer(env, fn) {
  const srv = spawnServer({ fake, env });
  await srv.initialize();
  try {
    return await fn(srv);
  } finally {
    const { code } = await srv.finish();
    assert.equal(code, 0);
  }
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

function assertError(result, message) {
  assert.equal(result.isError, true, JSON.stringify(result));
  assert.equal(text(result), `error: ${message}`);
  assert.equal(result.structuredContent, undefined);
}

// A success whose text is a JSON object indented by two spaces and whose
// structured content is the same object.
function assertJSONResult(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  const t = text(result);
  const parsed = JSON.parse(t);
  // The writer escapes <, > and & inside strings; JSON.stringify does not.
  const unescaped = t.replace(/\\u003c/g, '<').replace(/\\u003e/g, '>').replace(/\\u0026/g, '&');
  assert.equal(unescaped, JSON.stringify(parsed, null, 2));
  assert.deepEqual(result.structuredContent, parsed);
  return parsed;
}

const kHint =
  "This topic is end-to-end encrypted. Set QUV_MLS_DIR to this server's enrolled MLS device " +
  'directory and restart it. Nothing was sent or decrypted.';

test('publish sends the plain body with each header', async () => {
  fake.addTopic({ topic_id: 't_pub' });
  await withServer({ QUV_PUBLISH_KEY: 'pk_1', QUV_TOPIC_ID: 't_pub' }, async (srv) => {
    const full = await srv.callTool('publish', {
      body: '{"a":1}',
      body_type: 'json',
      title: 'Deploy done',
      idempotency_key: 'idem-7',
      run_id: 'run.7',
      return_url: 'https://example.com/?a=1&b=2',
    });
    const out = assertJSONResult(full);
    assert.match(text(full), /\\u0026b=2/);
    assert.deepEqual(Object.keys(out), ['body_type', 'id', 'return_url', 'run_id', 'title', 'topic_id']);
    assert.equal(out.body_type, 'json');
    assert.equal(out.topic_id, 't_pub');
    const [soul, post] = fake.requests;
    assert.equal(soul.url, '/v1/topics/t_pub/soul');
    assert.equal(soul.headers.authorization, undefined);
    assert.equal(post.url, '/v1/topics/t_pub/messages');
    assert.equal(post.headers.authorization, 'Bearer pk_1');
    assert.equal(post.headers['content-type'], 'application/json');
    assert.equal(post.headers['x-quv-body-type'], 'json');
    assert.equal(post.headers['x-quv-title'], 'Deploy done');
    assert.equal(post.headers['idempotency-key'], 'idem-7');
    assert.equal(post.headers['x-quv-run-id'], 'run.7');
    assert.equal(post.headers['x-quv-return-url'], 'https://example.com/?a=1&b=2');
    assert.equal(post.headers['user-agent'], 'quv-mcp/0.4.1');
    assert.equal(post.headers.expect, undefined);
    assert.equal(post.text(), '{"a":1}');
    assert.match(out.id, /^m_/);

    // A plain topic gets no title from the body, and markdown by default.
    fake.clearRequests();
    const bare = assertJSONResult(await srv.callTool('publish', { body: 'First line\nmore', body_type: '' }));
    assert.deepEqual(Object.keys(bare), ['body_type', 'id', 'topic_id']);
    assert.equal(bare.body_type, 'markdown');
    const post2 = fake.requestsTo('POST', '/v1/topics/t_pub/messages')[0];
    assert.equal(post2.headers['content-type'], 'text/markdown');
    for (const h of ['x-quv-title', 'idempotency-key', 'x-quv-run-id', 'x-quv-return-url', 'x-quv-epoch']) {
      assert.equal(post2.headers[h], undefined, h);
    }
  });
});

test('publish errors', async () => {
  fake.addTopic({ topic_id: 't_err' });
  fake.addTopic({ topic_id: 't_enc', crypto_mode: 'e2e_mls' });
  const cases = [
    { env: {}, args: { topic_id: 't_err', body: 'x', body_type: 'bogus' },
      error: 'no publish credential for topic: set QUV_AK / QUV_PUBLISH_KEY, or map it in QUV_KEYS' },
    { env: { QUV_AK: 'quv_ak_1' }, args: { topic_id: 't_err', body: 'x', body_type: 'Markdown' },
      error: 'bad body_type "Markdown" (want markdown or json)' },
    { env: { QUV_AK: 'quv_ak_1' }, args: { topic_id: 't_err', body: 5 }, error: 'body is required' },
    { env: { QUV_AK: 'quv_ak_1' }, args: { body: 'x' }, error: 'no topic id: pass topic_id or set QUV_TOPIC_ID' },
    { env: { QUV_AK: 'quv_ak_1' }, args: { topic_id: 't_err', body: 'x', title: 'a\nb' },
      error: /^error: Post "https:\/\/api\.dev\.quv\.example\/v1\/topics\/t_err\/messages": invalid header field value for "X-Quv-Title"$/ },
    { env: { QUV_AK: 'quv_ak_1' }, args: { topic_id: 't_missing', body: 'x' },
      error: 'could not read whether this topic is encrypted: quv api 404: topic_not_found' },
  ];
  for (const c of cases) {
    await withServer(c.env, async (srv) => {
      const r = await srv.callTool('publish', c.args);
      if (c.error instanceof RegExp) {
        assert.equal(r.isError, true);
        assert.match(text(r), c.error);
      } else {
        assertError(r, c.error);
      }
    });
  }
  assert.equal(fake.requestsTo('POST', /messages$/).length, 0);

  // An encrypted topic without a device directory: only the soul is asked.
  fake.clearRequests();
  await withServer({ QUV_PUBLISH_KEY: 'pk_1' }, async (srv) => {
    const r = await srv.callTool('publish', { topic_id: 't_enc', body: 'secret' });
    assert.equal(r.isError, true);
    const data = JSON.parse(text(r));
    assert.equal(text(r), JSON.stringify(data, null, 2));
    assert.deepEqual(Object.keys(data), ['crypto_mode', 'error', 'hint', 'topic_id']);
    assert.deepEqual(data, { crypto_mode: 'e2e_mls', error: 'encrypted_topic', hint: kHint, topic_id: 't_enc' });
    assert.deepEqual(r.structuredContent, data);
  });
  assert.deepEqual(fake.requests.map((r) => `${r.method} ${r.url}`), ['GET /v1/topics/t_enc/soul']);
});

test('publish sends plaintext only to a topic known to be plain', async () => {
  const cases = [
    { soul: '{"crypto_mode":"E2E_MLS"}', mode: 'E2E_MLS' },
    { soul: '{"crypto_mode":"e2e_mls\\u0000"}', mode: 'e2e_mls\u0000' },
    { soul: '{"crypto_mode":"pq_mls"}', mode: 'pq_mls' },
    { soul: '{"crypto_mode":"e2e_mls","crypto_mode":"none"}', error: 'could not read whether this topic is encrypted: duplicate "crypto_mode" members disagree' },
    { soul: '{"Crypto_Mode":"none","crypto_mode":"e2e_mls"}', error: 'could not read whether this topic is encrypted: duplicate "crypto_mode" members disagree' },
    { soul: '{"crypto_mode":"none","crypto_mode":"none"}', sent: true },
    { soul: '{"crypto_mode":""}', sent: true },
    { soul: '{"visibility":"public"}', sent: true },
  ];
  await withServer({ QUV_PUBLISH_KEY: 'pk_1' }, async (srv) => {
    for (const [i, c] of cases.entries()) {
      const topic = `t_mode_${i}`;
      fake.addTopic({ topic_id: topic, soulRaw: c.soul });
      fake.clearRequests();
      const r = await srv.callTool('publish', { topic_id: topic, body: 'secret' });
      const posts = fake.requestsTo('POST', /messages$/).length;
      if (c.sent) {
        assert.equal(r.isError, false, `${c.soul}: ${text(r)}`);
        assert.equal(posts, 1, c.soul);
        continue;
      }
      assert.equal(posts, 0, c.soul);
      if (c.error) {
        assertError(r, c.error);
        continue;
      }
      assert.equal(r.isError, true, c.soul);
      assert.deepEqual(r.structuredContent, { crypto_mode: c.mode, error: 'encrypted_topic', hint: kHint, topic_id: topic });
      assert.deepEqual(JSON.parse(text(r)), r.structuredContent);
    }
  });
});

test('list_envelopes', async () => {
  fake.addTopic({ topic_id: 't_env', keys: ['tk_env'] });
  fake.addTopic({ topic_id: 't_empty' });
  fake.addMessage('t_env', { body: 'one', title: 'One' });
  await withServer({ QUV_SK: 'sk_x', QUV_KEYS: '{"t_env":"tk_env"}', QUV_TOPIC_ID: ' ' }, async (srv) => {
    const out = assertJSONResult(await srv.callTool('list_envelopes', { topic_id: 't_env' }));
    assert.deepEqual(Object.keys(out), ['count', 'messages', 'topic_id']);
    assert.equal(out.count, 1);
    assert.equal(out.messages[0].title, 'One');
    assert.equal(fake.requests.at(-1).headers.authorization, 'Bearer tk_env');

    const empty = assertJSONResult(await srv.callTool('list_envelopes', { topic_id: 't_empty' }));
    assert.deepEqual(empty, { count: 0, messages: [], topic_id: 't_empty' });
    assert.equal(fake.requests.at(-1).headers.authorization, 'Bearer sk_x');

    // A topic id of blanks falls back to QUV_TOPIC_ID, which is used as it
    // stands (here a blank).
    fake.route('GET', /^\/v1\/topics\/[^/]*\/messages$/, { status: 500, json: { error: 'boom' } });
    assertError(await srv.callTool('list_envelopes', { topic_id: '  ' }), 'quv api 500: boom');
    assert.equal(fake.requests.at(-1).url, '/v1/topics/%20/messages');
  });
});

test('fetch_body codec and crypto modes', async () => {
  fake.addTopic({ topic_id: 't_fb' });
  const msg = (body, extra = {}) => fake.addMessage('t_fb', { body, ...extra }).id;
  const plain = msg('quv-body/1\nhello *world*');
  const asJSON = msg('{"a":1}', { body_type: 'json' });
  const unknown = msg('quv-body/2\nx');
  const truncated = msg('quv-body/1');
  const caps = msg('ciphertext', { crypto_mode: 'E2E_MLS' });
  const sealed = msg('ciphertext', { crypto_mode: 'e2e_mls' });
  const headerless = msg('raw', { crypto_mode: null });
  await withServer({ QUV_SK: 'sk_1', QUV_TOPIC_ID: 't_fb' }, async (srv) => {
    const ok = await srv.callTool('fetch_body', { message_id: ` ${plain} ` });
    assert.equal(ok.isError, false);
    assert.equal(text(ok), 'hello *world*');
    assert.deepEqual(ok.structuredContent, { body: 'hello *world*', message_id: plain });
    assert.equal(fake.requests.at(-1).headers.authorization, 'Bearer sk_1');

    const j = await srv.callTool('fetch_body', { message_id: asJSON });
    assert.deepEqual(j.structuredContent, { body: '{"a":1}', message_id: asJSON });
    assert.equal(text(await srv.callTool('fetch_body', { message_id: headerless })), 'raw');

    assertError(await srv.callTool('fetch_body', { message_id: unknown }), 'unknown body codec "2"');
    assertError(await srv.callTool('fetch_body', { message_id: truncated }), 'truncated quv-body header');
    assertError(await srv.callTool('fetch_body', { message_id: caps, topic_id: 't_fb' }),
      'encrypted body (crypto_mode E2E_MLS); this client has no key and will not print ciphertext');
    assertError(await srv.callTool('fetch_body', { message_id: '   ' }), 'message_id is required');

    // Without a device directory: the encrypted_topic result, here without a
    // topic id since none was passed (the default topic is not used).
    const enc = await srv.callTool('fetch_body', { message_id: sealed });
    assert.equal(enc.isError, true);
    assert.deepEqual(enc.structuredContent, { crypto_mode: 'e2e_mls', error: 'encrypted_topic', hint: kHint });
    assert.doesNotMatch(text(enc), /ciphertext/);
  });
});

test('fetch_body refuses a body over 1 MiB', async () => {
  fake.addTopic({ topic_id: 't_big' });
  const id = fake.addMessage('t_big', { body: Buffer.alloc(1048577, 0x61) }).id;
  const fits = fake.addMessage('t_big', { body: Buffer.alloc(1048576, 0x62) }).id;
  await withServer({ QUV_SK: 'sk_1' }, async (srv) => {
    assertError(await srv.callTool('fetch_body', { message_id: id }), 'message body exceeds 1 MiB');
    const r = await srv.callTool('fetch_body', { message_id: fits });
    assert.equal(text(r).length, 1048576);
  });
});

test('topic_soul and topic_crypto', async () => {
  fake.addTopic({ topic_id: 't_soul', visibility: 'public', soul: { description: 'd <b>' } });
  fake.addTopic({ topic_id: 't_raw', soulRaw: 'not json' });
  fake.addTopic({ topic_id: 't_frozen', crypto_mode: 'e2e_mls', frozen: true });
  fake.addTopic({ topic_id: 't_e2e', crypto_mode: 'e2e_mls' });
  fake.addTopic({ topic_id: 't_bad', soulRaw: '{"crypto_mode":"none","frozen":"yes"}' });
  await withServer({ QUV_TOPIC_ID: 't_soul' }, async (srv) => {
    const soul = assertJSONResult(await srv.callTool('topic_soul', {}));
    assert.equal(soul.topic_id, 't_soul');
    assert.equal(soul.description, 'd <b>');
    const raw = await srv.callTool('topic_soul', { topic_id: 't_raw' });
    assert.equal(text(raw), 'not json');
    assert.equal(raw.structuredContent, undefined);

    const plain = assertJSONResult(await srv.callTool('topic_crypto', { topic_id: 3 }));
    assert.deepEqual(plain, { crypto_mode: 'none', mls_dir_set: false, topic_id: 't_soul', visibility: 'public' });
    const frozen = assertJSONResult(await srv.callTool('topic_crypto', { topic_id: 't_frozen' }));
    assert.deepEqual(frozen, { crypto_mode: 'unknown', frozen: true, mls_dir_set: false, topic_id: 't_frozen', visibility: 'private' });
    const e2e = assertJSONResult(await srv.callTool('topic_crypto', { topic_id: 't_e2e' }));
    assert.deepEqual(Object.keys(e2e), ['crypto_mode', 'hint', 'mls_dir_set', 'topic_id', 'visibility']);
    assert.equal(e2e.hint, kHint);
    const bad = await srv.callTool('topic_crypto', { topic_id: 't_bad' });
    assert.equal(bad.isError, true);
    assert.match(text(bad), /^error: could not read the topic soul: /);
    assert.ok(fake.requests.every((r) => r.headers.authorization === undefined));
  });
});

test('topic lists and follows', async () => {
  fake.addSession('sess_lists', { account_id: 'acct_l' });
  fake.addAccountKey('quv_ak_lists', 'acct_l');
  fake.addTopic({ topic_id: 't_owned', owner: 'acct_l' });
  fake.addTopic({ topic_id: 't_followed', followers: ['acct_l'] });
  await withServer({ QUV_PUBLISH_KEY: 'pk_plain' }, async (srv) => {
    for (const tool of ['list_topics', 'list_owned_topics']) {
      assertError(await srv.callTool(tool, {}),
        `${tool} needs a session (run quv-mcp login or set QUV_SESSION) or QUV_AK; ` +
          'topic-scoped publish/listen keys cannot enumerate topics');
    }
    assertError(await srv.callTool('list_subscriptions', {}),
      'this needs a signed-in session: run quv-mcp login or set QUV_SESSION');
  });
  assert.equal(fake.requests.length, 0);
  await withServer({ QUV_AK: 'quv_ak_lists' }, async (srv) => {
    const owned = assertJSONResult(await srv.callTool('list_topics', { owned_only: false }));
    assert.deepEqual(owned.topics.map((t) => t.topic_id), ['t_owned']);
    assert.equal(fake.requests.at(-1).headers.authorization, 'Bearer quv_ak_lists');
  });
  await withServer({ QUV_AK: 'quv_ak_lists', QUV_SESSION: 'sess_lists' }, async (srv) => {
    assertJSONResult(await srv.callTool('list_owned_topics'));
    assert.equal(fake.requests.at(-1).headers.authorization, 'Bearer sess_lists');
    const follows = assertJSONResult(await srv.callTool('list_subscriptions', {}));
    assert.equal(follows.account_id, 'acct_l');
    assert.equal(fake.requests.at(-1).headers['content-type'], undefined);
  });
});

test('set_topic_crypto', async () => {
  fake.addSession('sess_owner', { account_id: 'acct_o' });
  fake.addTopic({ topic_id: 't_mode', owner: 'acct_o', crypto_mode: 'e2e_mls' });
  const confirm = 'set_topic_crypto requires confirm:true; get the user\'s approval first';
  await withServer({ QUV_SESSION: 'sess_owner' }, async (srv) => {
    for (const c of [undefined, false, 'true', 1]) {
      assertError(await srv.callTool('set_topic_crypto', { confirm: c }), confirm);
    }
    assertError(await srv.callTool('set_topic_crypto', { confirm: true, topic_id: 't_mode', crypto_mode: 'None' }),
      'crypto_mode must be none or e2e_mls');
    assertError(await srv.callTool('set_topic_crypto', { confirm: true, crypto_mode: 'none' }),
      'no topic id: pass topic_id or set QUV_TOPIC_ID');
    assert.equal(fake.requests.length, 0);

    const out = assertJSONResult(
      await srv.callTool('set_topic_crypto', { confirm: true, topic_id: 't_mode', crypto_mode: ' none ' }));
    assert.equal(out.crypto_mode, 'none');
    assert.equal(out.downgraded, true);
    const [post] = fake.requestsTo('POST', '/v1/topics/t_mode/crypto-mode');
    assert.equal(post.text(), '{"confirm":true,"crypto_mode":"none"}');
    assert.equal(post.headers['content-type'], 'application/json');
    assert.equal(post.headers.authorization, 'Bearer sess_owner');
  });
  await withServer({ QUV_AK: 'quv_ak_x' }, async (srv) => {
    assertError(await srv.callTool('set_topic_crypto', { confirm: true, topic_id: 't_mode', crypto_mode: 'e2e_mls' }),
      'this needs a signed-in session: run quv-mcp login or set QUV_SESSION');
  });
});

test('tools/call parameters and names', async () => {
  fake.addTopic({ topic_id: 't_p' });
  await withServer({ QUV_TOPIC_ID: 't_p' }, async (srv) => {
    for (const params of [{ name: 'topic_soul', arguments: 'x' }, { name: 'topic_soul', arguments: [] },
      { name: '' }, { name: 5 }, {}]) {
      const resp = await srv.request('tools/call', params);
      assert.deepEqual(resp.error, { code: -32602, message: 'invalid params: expected {name, arguments}' });
    }
    const nulls = await srv.request('tools/call', { NAME: 'topic_soul', arguments: null });
    assert.equal(nulls.result.isError, false);
    assertError(await srv.callTool(' publish', {}), 'unknown tool " publish"');
  });
});

// Bytes that the service sends unasked after an answer are never taken as
// the answer to the next call, wherever they wait: in the same TLS record
// as the answer's end (read by the TLS layer along with it), or in a write
// of their own that follows.
test('an unasked answer is never the next answer', async () => {
  fake.addTopic({ topic_id: 't_u', keys: ['pk_u'] });
  fake.addMessage('t_u', { body: 'real', body_type: 'markdown' });
  const fakeList = JSON.stringify({ messages: [{ id: 'm_fake' }] });
  const second = `HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${fakeList.length}\r\n\r\n${fakeList}`;
  const cases = [
    { name: '200, then at once', first: { status: 200, json: { crypto_mode: 'none' }, then: second } },
    { name: '204, then at once', first: { status: 204, then: second } },
    { name: '200, then a write later', first: { status: 200, json: { crypto_mode: 'none' }, then: second, thenDelayMs: 20 } },
    { name: '204, then a write later', first: { status: 204, then: second, thenDelayMs: 20 } },
  ];
  await withServer({ QUV_PUBLISH_KEY: 'pk_u' }, async (srv) => {
    // Clean exchanges share one connection, where the TLS layer can be
    // looked into (Schannel, on Windows, keeps its buffers to itself: no
    // connection is reused there).
    const before = fake.tlsConnections;
    await srv.callTool('list_envelopes', { topic_id: 't_u' });
    await srv.callTool('topic_soul', { topic_id: 't_u' });
    assert.equal(fake.tlsConnections - before, isWindowsBuild() ? 2 : 1);
    for (const c of cases) {
      fake.clearRoutes();
      fake.route('GET', '/v1/topics/t_u/soul', c.first, { times: 1 });
      await srv.callTool('topic_soul', { topic_id: 't_u' });
      await new Promise((resolve) => setTimeout(resolve, 100));
      const list = await srv.callTool('list_envelopes', { topic_id: 't_u' });
      assert.equal(list.isError, false, `${c.name}: ${JSON.stringify(list)}`);
      assert.deepEqual(list.structuredContent.messages.map((m) => m.body_type), ['markdown'], c.name);
    }
  });
});
