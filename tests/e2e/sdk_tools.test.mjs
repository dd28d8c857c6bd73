// The official MCP TypeScript SDK client calls every tool against the fake
// service. The SDK checks each successful result against the tool's output
// schema itself; encrypted_topic results (isError true) are checked here
// against the same schema with the SDK's own validator.
import assert from 'node:assert/strict';
import { test, before, after } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

import { binaryPath, kDefaultTimeoutMs, launch, makeEnv, startFakeQuv } from './lib/index.mjs';

let fake;
before(async () => {
  fake = await startFakeQuv();
});
after(async () => {
  await fake.close();
});

async function connect(env) {
  const transport = new StdioClientTransport({
    ...launch(binaryPath(), [], makeEnv({ fake, extra: env })),
    stderr: 'pipe',
  });
  const client = new Client({ name: 'quv-sdk-tools', version: '0' });
  await client.connect(transport, { timeout: kDefaultTimeoutMs });
  const { tools } = await client.listTools(undefined, { timeout: kDefaultTimeoutMs });
  return { client, tools: Object.fromEntries(tools.map((t) => [t.name, t])) };
}

test('every tool through the SDK, results valid for their output schemas', async () => {
  fake.addSession('sess_sdk', { account_id: 'acct_sdk' });
  fake.addTopic({ topic_id: 't_sdk', owner: 'acct_sdk', visibility: 'private' });
  fake.addTopic({ topic_id: 't_follow', followers: ['acct_sdk'] });
  fake.addTopic({ topic_id: 't_sdk_enc', crypto_mode: 'e2e_mls' });
  const sealed = fake.addMessage('t_sdk_enc', { body: 'ct', body_type: 'mls', epoch: 1 }).id;

  const { client, tools } = await connect({ QUV_SESSION: 'sess_sdk', QUV_PUBLISH_KEY: 'pk_sdk', QUV_TOPIC_ID: 't_sdk' });
  const opts = { timeout: kDefaultTimeoutMs };
  try {
    const published = await client.callTool({ name: 'publish', arguments: { body: '# hi', title: 'Hi', run_id: 'r1' } }, undefined, opts);
    assert.equal(published.isError, false, JSON.stringify(published));
    const id = published.structuredContent.id;

    const calls = [
      ['list_envelopes', {}],
      ['fetch_body', { message_id: id }],
      ['topic_soul', {}],
      ['list_topics', { owned_only: true }],
      ['list_owned_topics', {}],
      ['list_subscriptions', {}],
      ['topic_crypto', {}],
      ['set_topic_crypto', { confirm: true, crypto_mode: 'none' }],
    ];
    for (const [name, args] of calls) {
      const r = await client.callTool({ name, arguments: args }, undefined, opts);
      assert.equal(r.isError, false, `${name}: ${JSON.stringify(r)}`);
      assert.ok(r.structuredContent, `${name} has structured content`);
      assert.equal(r.content[0].type, 'text');
    }

    // The encrypted_topic results, for both tools that can give one.
    const validator = new AjvJsonSchemaValidator();
    for (const [name, args] of [
      ['publish', { topic_id: 't_sdk_enc', body: 'secret' }],
      ['fetch_body', { message_id: sealed, topic_id: 't_sdk_enc' }],
    ]) {
      const r = await client.callTool({ name, arguments: args }, undefined, opts);
      assert.equal(r.isError, true, name);
      assert.equal(r.structuredContent.error, 'encrypted_topic');
      const check = validator.getValidator(tools[name].outputSchema)(r.structuredContent);
      assert.ok(check.valid, `${name}: ${check.errorMessage}`);
    }

    // A failing tool is a tool result, not a protocol error.
    const failed = await client.callTool({ name: 'fetch_body', arguments: { message_id: ' ' } }, undefined, opts);
    assert.equal(failed.isError, true);
    assert.equal(failed.content[0].text, 'error: message_id is required');
  } finally {
    await client.close();
  }
});

// Service answers that cannot be a valid success of their tool: cut at the
// size cap, or of another shape than the output schema. The SDK refuses a
// success without structured content (-32600) or one off the schema
// (-32602); the server sends them as failed results, with the text as read.
test('answers off the output schema come back as tool errors', async () => {
  fake.addSession('sess_big', { account_id: 'acct_big' });
  const big = (n) => `{"topic_id":"t_big","alias":"${'a'.repeat(n)}"}`;
  const manyTopics = `{"topics":[${Array(4000).fill('{"topic_id":"t_many_topics"}').join(',')}]}`;
  const cases = [
    { name: 'topic_soul', topic: 't_cut', soul: big(70000), text: big(70000).slice(0, 65536) },
    { name: 'topic_soul', topic: 't_noid', soul: '{"alias":"no id"}' },
    { name: 'topic_soul', topic: 't_frozen_no', soul: '{"topic_id":"t_frozen_no","frozen":"no"}' },
    { name: 'list_topics', route: manyTopics, text: manyTopics.slice(0, 65536) },
    { name: 'list_topics', route: '{"topics":[1,2]}' },
  ];
  const { client } = await connect({ QUV_SESSION: 'sess_big' });
  const opts = { timeout: kDefaultTimeoutMs };
  try {
    for (const c of cases) {
      fake.clearRoutes();
      if (c.soul) fake.addTopic({ topic_id: c.topic, soulRaw: c.soul });
      if (c.route) fake.route('GET', '/v1/topics', { status: 200, body: c.route });
      const r = await client.callTool({ name: c.name, arguments: c.topic ? { topic_id: c.topic } : {} }, undefined, opts);
      const what = `${c.name} ${(c.soul ?? c.route).slice(0, 60)}`;
      assert.equal(r.isError, true, what);
      assert.equal(r.structuredContent, undefined, what);
      const shown = r.content[0].text;
      if (c.text) assert.equal(shown, c.text, what);
      else assert.deepEqual(JSON.parse(shown), JSON.parse(c.soul ?? c.route), what);
    }
    // A soul that fits its schema is still a success with structured content.
    fake.addTopic({ topic_id: 't_fits', soulRaw: '{"topic_id":"t_fits","frozen":false,"extra":{"x":[1]}}' });
    const ok = await client.callTool({ name: 'topic_soul', arguments: { topic_id: 't_fits' } }, undefined, opts);
    assert.equal(ok.isError, false);
    assert.deepEqual(ok.structuredContent, { topic_id: 't_fits', frozen: false, extra: { x: [1] } });
  } finally {
    await client.close();
  }
});

// The SDK's host reads lines of at most 10 MiB and ends the session at a
// longer one. A result whose line would be longer comes back as a tool
// error that says how large it was, and the session goes on. An envelope
// list with an envelope that is not an object would fail the SDK's schema
// check: it too comes back as a tool error, with the list as its text.
test('answers too large for a line, and envelopes that are no objects', async () => {
  fake.addTopic({ topic_id: 't_wide' });
  const wide = fake.addMessage('t_wide', { body: '<'.repeat(1 << 20), body_type: 'markdown' }).id;
  const { client } = await connect({ QUV_PUBLISH_KEY: 'pk_wide', QUV_TOPIC_ID: 't_wide' });
  const opts = { timeout: kDefaultTimeoutMs };
  try {
    const big = await client.callTool({ name: 'fetch_body', arguments: { message_id: wide } }, undefined, opts);
    assert.equal(big.isError, true);
    assert.equal(big.structuredContent, undefined);
    assert.match(big.content[0].text,
      /^error: the answer was too large to show: its response would be \d{8} bytes, more than the 8388608 bytes a response may take$/);
    assert.ok(Number(/(\d+) bytes/.exec(big.content[0].text)[1]) > 12 << 20);

    fake.route('GET', '/v1/topics/t_wide/messages', { status: 200, body: '{"messages":[{"id":"m_1"},null]}' });
    const list = await client.callTool({ name: 'list_envelopes', arguments: {} }, undefined, opts);
    assert.equal(list.isError, true);
    assert.equal(list.structuredContent, undefined);
    assert.deepEqual(JSON.parse(list.content[0].text), { count: 2, messages: [{ id: 'm_1' }, null], topic_id: 't_wide' });

    // The session is still there.
    fake.clearRoutes();
    const fine = await client.callTool({ name: 'list_envelopes', arguments: {} }, undefined, opts);
    assert.equal(fine.isError, false, JSON.stringify(fine));
    assert.equal(fine.structuredContent.count, 1);
  } finally {
    await client.close();
  }
});
