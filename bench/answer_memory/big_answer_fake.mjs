#!/usr/bin/env node
// A fake Quv service whose envelope list for the topic t_mem is one large
// answer, for the answer memory benchmark. Prints one JSON line with what a
// client needs (proxy URL, CA file, API base, the answer's size), then serves
// until SIGINT, SIGTERM or the end of its standard input.
//
//   node big_answer_fake.mjs [--mib 200]
import { parseArgs } from 'node:util';

import { startFakeQuv } from '../../testing/fake-quv/index.mjs';

const { values } = parseArgs({ options: { mib: { type: 'string' } } });
const target = Number(values.mib ?? '200') * 1024 * 1024;

// Envelopes of the service's shape, with a title long enough that the answer
// is mostly string bytes, as real titles make it.
const title = 'Nightly build report: '.padEnd(320, 'x');
const parts = ['{"messages":['];
let size = parts[0].length + 2;
for (let i = 0; size < target; ++i) {
  const e = JSON.stringify({
    id: `m_${String(i).padStart(9, '0')}`,
    topic_id: 't_mem',
    body_type: 'markdown',
    size: 1000 + (i % 5000),
    created_at: '2026-12-16T12:00:00Z',
    title,
  });
  parts.push(i === 0 ? e : `,${e}`);
  size += e.length + (i === 0 ? 0 : 1);
}
parts.push(']}');
const body = Buffer.from(parts.join(''));
parts.length = 0;

const fake = await startFakeQuv({ quiet: true });
fake.route('GET', '/v1/topics/t_mem/messages', {
  status: 200,
  headers: { 'content-type': 'application/json' },
  body,
});
process.stdout.write(
  JSON.stringify({
    proxy_url: fake.proxyUrl,
    ca_path: fake.caPath,
    api_base: fake.apiBase,
    answer_bytes: body.length,
  }) + '\n',
);

let closing = false;
async function shutdown() {
  if (closing) return;
  closing = true;
  await fake.close();
  process.exit(0);
}
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);
process.stdin.on('end', shutdown);
process.stdin.resume();
