// Validation of server messages against the official MCP JSON Schema of a
// protocol version, with ajv.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import Ajv from 'ajv';
import addFormats from 'ajv-formats';

import { needReference } from './reference.mjs';

export const kProtocolVersions = ['2025-06-18', '2025-03-26', '2024-11-05'];

// The result definition that answers each method the server serves.
const kResultFor = {
  initialize: 'InitializeResult',
  ping: 'EmptyResult',
  'tools/list': 'ListToolsResult',
  'tools/call': 'CallToolResult',
  'prompts/list': 'ListPromptsResult',
  'resources/list': 'ListResourcesResult',
};

export class McpSchema {
  constructor(version, schema) {
    this.version = version;
    this.ajv = new Ajv({ strict: false, allErrors: true });
    addFormats(this.ajv);
    this.id = `mcp-${version}`;
    this.ajv.addSchema(schema, this.id);
    this.cache = new Map();
  }

  // Loads the schema of version. Returns null (test skipped) when the file is
  // missing outside CI; throws under CI=true.
  static load(t, version) {
    const p = needReference(t, `mcp-schema/${version}.json`);
    if (!p) return null;
    return new McpSchema(version, JSON.parse(readFileSync(p, 'utf8')));
  }

  validator(definition) {
    let v = this.cache.get(definition);
    if (!v) {
      v = this.ajv.compile({ $ref: `${this.id}#/definitions/${definition}` });
      this.cache.set(definition, v);
    }
    return v;
  }

  // Errors of value against a definition, as one text; '' when valid.
  errors(definition, value) {
    const v = this.validator(definition);
    return v(value) ? '' : this.ajv.errorsText(v.errors, { dataVar: definition });
  }

  // Asserts that msg, a message the server wrote in answer to a request of
  // `method` (undefined when unknown), is valid for this version: the
  // JSON-RPC envelope, and for a result the method's result type. The
  // parse-error answer without an id is the one allowed exception.
  assertServerMessage(msg, method) {
    const where = `${this.version} ${method ?? '?'}: ${JSON.stringify(msg).slice(0, 300)}`;
    assert.ok(msg && typeof msg === 'object' && !Array.isArray(msg), `not an object: ${where}`);
    assert.notEqual('result' in msg, 'error' in msg, `exactly one of result and error: ${where}`);
    if (!('id' in msg) && msg.error?.code === -32700) {
      assert.equal(msg.jsonrpc, '2.0', where);
      assert.equal(typeof msg.error.message, 'string', where);
      return;
    }
    if ('error' in msg) {
      assert.equal(this.errors('JSONRPCError', msg), '', where);
      return;
    }
    assert.equal(this.errors('JSONRPCResponse', msg), '', where);
    const def = kResultFor[method];
    if (def) assert.equal(this.errors(def, msg.result), '', where);
  }

  // Asserts every line of a QuvProcess transcript (see process.mjs): each
  // must be JSON and valid for this version.
  assertTranscript(transcript) {
    for (const { line, message, method } of transcript) {
      assert.notEqual(message, undefined, `stdout line is not JSON: ${JSON.stringify(line.slice(0, 300))}`);
      this.assertServerMessage(message, method);
    }
  }
}
