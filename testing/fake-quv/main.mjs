#!/usr/bin/env node
// Runs the fake Quv service as its own process (for benchmarks and manual
// runs). Prints one JSON line with the proxy port, the CA path and the API
// base, then serves until SIGINT or SIGTERM.
//
//   node testing/fake-quv/main.mjs [--host NAME]... [--port N] [--seed FILE]
//                                  [--demo] [--env] [--log]
//
// --seed names a JSON file in the form of FakeQuv.seed (topics, sessions,
// accountKeys, messages). --demo adds the demo topic t_demo, owned by the
// account that signing in gives and open to the publish key pk_demo. --env
// prints shell `export` lines instead of the JSON line (scripts/fake-quv
// uses it).

import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { startFakeQuv } from './index.mjs';

const kDemoTopic = 't_demo';
const kDemoKey = 'pk_demo';

function usage(msg) {
  process.stderr.write(`fake-quv: ${msg}\n`);
  process.exit(2);
}

// A value as one shell word: single quotes, each ' written as '\''.
function shellWord(value) {
  return `'${String(value).replaceAll("'", "'\\''")}'`;
}

let args;
try {
  args = parseArgs({
    options: {
      host: { type: 'string', multiple: true },
      port: { type: 'string' },
      seed: { type: 'string' },
      demo: { type: 'boolean' },
      env: { type: 'boolean' },
      log: { type: 'boolean' },
    },
  }).values;
} catch (err) {
  usage(err.message);
}

let port = 0;
if (args.port !== undefined) {
  port = Number(args.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) usage(`bad --port ${args.port}`);
}
let seed;
if (args.seed) {
  try {
    seed = JSON.parse(readFileSync(args.seed, 'utf8'));
  } catch (err) {
    usage(`cannot read --seed: ${err.message}`);
  }
}

let fake;
try {
  fake = await startFakeQuv({ hosts: args.host, port, seed, log: args.log });
} catch (err) {
  process.stderr.write(`fake-quv: ${err.message}\n`);
  process.exit(1);
}
if (args.demo) {
  fake.addTopic({
    topic_id: kDemoTopic,
    alias: 'demo',
    description: 'The demo topic of the fake Quv service.',
    owner: fake.state.auth.account.account_id,
    keys: [kDemoKey],
  });
}
if (args.env) {
  const vars = [
    ['QUV_API_BASE', fake.apiBase],
    ['HTTPS_PROXY', fake.proxyUrl],
    ['SSL_CERT_FILE', fake.caPath],
  ];
  if (args.demo) vars.push(['QUV_TOPIC_ID', kDemoTopic], ['QUV_PUBLISH_KEY', kDemoKey]);
  process.stdout.write(vars.map(([k, v]) => `export ${k}=${shellWord(v)}\n`).join(''));
} else {
  process.stdout.write(
    JSON.stringify({
      proxy_port: fake.proxyPort,
      proxy_url: fake.proxyUrl,
      ca_path: fake.caPath,
      api_base: fake.apiBase,
      hosts: fake.hosts,
    }) + '\n',
  );
}

let closing = false;
async function shutdown() {
  if (closing) return;
  closing = true;
  await fake.close();
  process.exit(0);
}
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);
process.on('SIGHUP', shutdown);
