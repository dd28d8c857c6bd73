// The binary against real MCP clients: the official TypeScript SDK over its
// stdio transport, and a recorded session whose every line must validate
// against the MCP schema of the negotiated version.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

import { McpSchema, binaryPath, kDefaultTimeoutMs, launch, makeEnv, spawnServer } from './lib/index.mjs';

const kToolNames = [
  'publish',
  'list_envelopes',
  'fetch_body',
  'topic_soul',
  'list_topics',
  'list_owned_topics',
  'list_subscriptions',
  'topic_crypto',
  'set_topic_crypto',
];

const kHint =
  "This topic is end-to-end encrypted. Set QUV_MLS_DIR to this server's enrolled MLS " +
  'device directory and restart it. Nothing was sent or decrypted.';

describe('the official SDK client', () => {
  test('connects over stdio, lists the nine tools, and every schema compiles', async () => {
    const transport = new StdioClientTransport({
      ...launch(binaryPath(), [], makeEnv({ extra: { QUV_API_BASE: 'https://api.dev.quv.example' } })),
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr?.on('data', (c) => {
      stderr += c;
    });
    const client = new Client({ name: 'quv-e2e', version: '0' });
    try {
      const opts = { timeout: kDefaultTimeoutMs };
      await client.connect(transport, opts);
      assert.deepEqual(client.getServerVersion(), { name: 'quv-mcp', version: '0.4.1' });
      assert.ok(client.getServerCapabilities()?.tools, 'tools capability');
      await client.ping(opts);

      const { tools } = await client.listTools(undefined, opts);
      assert.deepEqual(tools.map((t) => t.name), kToolNames);

      const validator = new AjvJsonSchemaValidator();
      for (const tool of tools) {
        const input = validator.getValidator(tool.inputSchema);
        const output = validator.getValidator(tool.outputSchema);
        // The schemas must mean something: required members are enforced and
        // string members refuse numbers.
        const required = tool.inputSchema.required ?? [];
        assert.equal(input({}).valid, required.length === 0, `${tool.name} input {}`);
        for (const [prop, s] of Object.entries(tool.inputSchema.properties)) {
          if (s.type === 'string') {
            assert.equal(input({ [prop]: 42 }).valid, false, `${tool.name}.${prop} refuses a number`);
          }
        }
        assert.equal(typeof output, 'function', tool.name);
      }

      const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
      const out = (name) => validator.getValidator(byName[name].outputSchema);
      const encrypted = { crypto_mode: 'e2e_mls', error: 'encrypted_topic', hint: kHint, topic_id: 't_1' };
      const cases = [
        ['publish', encrypted, true],
        ['fetch_body', encrypted, true],
        ['publish', { body_type: 'markdown', id: 'm_1', topic_id: 't_1' }, true],
        ['publish', { body_type: 'markdown', topic_id: 't_1' }, false],
        ['fetch_body', { body: 'hi', message_id: 'm_1' }, true],
        ['list_envelopes', { count: 0, messages: [], topic_id: 't_1' }, true],
        ['list_subscriptions', { account_id: 'a', subscriptions: null }, true],
        ['topic_crypto', { crypto_mode: 'unknown', frozen: true, mls_dir_set: false, topic_id: 't' }, true],
        ['topic_crypto', { crypto_mode: 'plain', mls_dir_set: false, topic_id: 't' }, false],
      ];
      for (const [name, value, valid] of cases) {
        assert.equal(out(name)(value).valid, valid, `${name} output ${JSON.stringify(value)}`);
      }
    } finally {
      await client.close();
    }
    assert.doesNotMatch(stderr, /AddressSanitizer|runtime error/);
  });
});

// Every line the server writes in one session, validated against the schema
// of the version it negotiated.
describe('a recorded session', () => {
  const cases = [
    { asked: '2025-06-18', negotiated: '2025-06-18' },
    { asked: '2025-03-26', negotiated: '2025-03-26' },
    { asked: '2024-11-05', negotiated: '2024-11-05' },
    { asked: '2099-01-01', negotiated: '2025-06-18' },
  ];
  for (const { asked, negotiated } of cases) {
    test(`asked ${asked}, every message is valid ${negotiated}`, async (t) => {
      const schema = McpSchema.load(t, negotiated);
      if (!schema) return;
      const srv = spawnServer({ env: { QUV_API_BASE: 'https://api.dev.quv.example' } });

      const init = await srv.initialize(asked);
      assert.equal(init.protocolVersion, negotiated);
      assert.deepEqual(init.serverInfo, { name: 'quv-mcp', version: '0.4.1' });

      assert.deepEqual((await srv.request('ping')).result, {});
      assert.equal((await srv.request('tools/list')).result.tools.length, 9);
      assert.deepEqual((await srv.request('prompts/list')).result, { prompts: [] });
      assert.deepEqual((await srv.request('resources/list')).result, { resources: [] });
      assert.equal((await srv.request('tools/unknown', {})).error.code, -32601);
      const unknownTool = (await srv.request('tools/call', { name: 'no_such_tool', arguments: {} })).result;
      assert.equal(unknownTool.isError, true);
      assert.equal((await srv.request('tools/call', { name: 'publish', arguments: 'x' })).error.code, -32602);
      srv.send('{not json');
      const parseError = await srv.readMessage();
      assert.equal(parseError.error.code, -32700);
      assert.equal('id' in parseError, false);

      const { code, stdout } = await srv.finish();
      assert.equal(code, 0);
      // Nothing but the answers: one line each, each read above.
      assert.equal(stdout.split('\n').filter((l) => l !== '').length, srv.transcript.length);
      schema.assertTranscript(srv.transcript);
    });
  }
});
