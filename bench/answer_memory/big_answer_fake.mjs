#!/usr/bin/env node
// A fake Quv service with one large answer for the topic t_mem, for the
// answer memory benchmark. Prints one JSON line with what a client needs
// (proxy URL, CA file, API base, the answer's size), then serves until
// SIGINT, SIGTERM or the end of its standard input.
//
//   node big_answer_fake.mjs [--mib 200] [--shape titles]
//
// Shapes: the envelope list of GET /v1/topics/t_mem/messages made of
// "titles" (envelopes of the service's members with a 320-byte title, so
// that the answer is mostly string bytes, as real titles make it), "zeros"
// (the envelopes 0,0,...), "objects" ({},{},...); or "members", the answer
// to POST /v1/topics/t_mem/messages: one object of the id and millions of
// tiny members.
import { parseArgs } from 'node:util';

import { startFakeQuv } from '../../testing/fake-quv/index.mjs';

const { values } = parseArgs({ options: { mib: { type: 'string' }, shape: { type: 'string' } } });
const target = Number(values.mib ?? '200') * 1024 * 1024;
const shape = values.shape ?? 'titles';

// Joins pieces made by `next(i)`, comma-separated, after `head`, until the
// text reaches the target size, then closes it with `tail`. Built in
// chunks, so that millions of tiny pieces never sit in one array.
function grow(head, tail, next) {
  const chunks = [Buffer.from(head)];
  let size = head.length + tail.length;
  let parts = [];
  let partBytes = 0;
  for (let i = 0; size < target; ++i) {
    const piece = (i === 0 ? '' : ',') + next(i);
    parts.push(piece);
    partBytes += piece.length;
    size += piece.length;
    if (partBytes >= 1 << 20) {
      chunks.push(Buffer.from(parts.join('')));
      parts = [];
      partBytes = 0;
    }
  }
  chunks.push(Buffer.from(parts.join('') + tail));
  return Buffer.concat(chunks);
}

const title = 'Nightly build report: '.padEnd(320, 'x');
const makers = {
  titles: () => grow('{"messages":[', ']}', (i) => JSON.stringify({
    id: `m_${String(i).padStart(9, '0')}`,
    topic_id: 't_mem',
    body_type: 'markdown',
    size: 1000 + (i % 5000),
    created_at: '2026-12-16T12:00:00Z',
    title,
  })),
  zeros: () => grow('{"messages":[', ']}', () => '0'),
  objects: () => grow('{"messages":[', ']}', () => '{}'),
  members: () => grow('{"id":"m_big","topic_id":"t_mem",', '}', (i) => `"_${i.toString(36)}":0`),
};
if (!makers[shape]) throw new Error(`unknown shape ${shape}`);
const body = makers[shape]();

const fake = await startFakeQuv({ quiet: true });
fake.addTopic({ topic_id: 't_mem' });
const answer = { status: 200, headers: { 'content-type': 'application/json' }, body };
if (shape === 'members') {
  fake.route('POST', '/v1/topics/t_mem/messages', { ...answer, status: 201 });
} else {
  fake.route('GET', '/v1/topics/t_mem/messages', answer);
}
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
