// The README's table of tools against what the server declares in
// tools/list: every tool, each argument's type, enum and whether it is
// required, and the read-only and destructive hints.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { sourceDir, spawnServer } from './lib/index.mjs';

// The rows of the table under "## Tools": name -> { args, readOnly,
// destructive }, each argument as { type, enum, required }.
function readmeTools() {
  const text = readFileSync(path.join(sourceDir, 'README.md'), 'utf8');
  const section = text.slice(text.indexOf('\n## Tools\n'));
  const rows = section.split('\n').filter((l) => /^\| `[a-z_]+` \|/.test(l));
  const yesNo = (cell) => {
    assert.match(cell, /^(yes|no)$/, `a hint cell reads yes or no, not ${JSON.stringify(cell)}`);
    return cell === 'yes';
  };
  const tools = {};
  for (const row of rows) {
    const [name, args, readOnly, destructive] = row.split('|').slice(1, 5).map((c) => c.trim());
    const parsed = {};
    if (args !== 'none') {
      for (const arg of args.split('; ')) {
        const m = /^`([a-z_]+)` (string|boolean|integer|(?:`[^`]+`(?: or `[^`]+`)*))(, required)?$/.exec(arg);
        assert.ok(m, `argument ${JSON.stringify(arg)} of ${name}`);
        const isEnum = m[2].startsWith('`');
        parsed[m[1]] = {
          type: isEnum ? 'string' : m[2],
          enum: isEnum ? [...m[2].matchAll(/`([^`]+)`/g)].map((e) => e[1]) : undefined,
          required: Boolean(m[3]),
        };
      }
    }
    tools[name.replaceAll('`', '')] = { args: parsed, readOnly: yesNo(readOnly), destructive: yesNo(destructive) };
  }
  return tools;
}

test('the README lists every tool with its arguments and hints as declared', async () => {
  const srv = spawnServer({});
  await srv.initialize();
  const listed = await srv.request('tools/list', {});
  assert.equal((await srv.finish()).code, 0);

  const declared = {};
  for (const tool of listed.result.tools) {
    const required = new Set(tool.inputSchema.required ?? []);
    const args = {};
    for (const [name, prop] of Object.entries(tool.inputSchema.properties)) {
      args[name] = { type: prop.type, enum: prop.enum, required: required.has(name) };
    }
    declared[tool.name] = {
      args,
      readOnly: tool.annotations.readOnlyHint,
      destructive: tool.annotations.destructiveHint,
    };
  }
  assert.deepEqual(readmeTools(), declared);
});
