#!/usr/bin/env node
// A stand-in for the quv-mls sidecar, for tests only. It speaks the sidecar's
// command lines but does no MLS: its state is a JSON document in
// <dir>/snapshot.bin, and "sealing" is a reversible transform bound to the
// group id and epoch, so that open can check what seal produced.
//
//   quv-mls seal <dir> <group>          stdin plaintext  -> stdout ciphertext
//   quv-mls epoch <dir> <group>                          -> stdout epoch
//   quv-mls open <dir> <group>          stdin ciphertext -> stdout plaintext
//   quv-mls join-welcome <dir>          stdin welcome    -> stdout group id
//   quv-mls apply <dir> <group>         stdin commit     -> stdout epoch
//
// Welcomes are the text "welcome:<group>" (joins at epoch 1); commits are
// "commit:<group>:<epoch>" and apply only when <epoch> is one past the
// group's. Knobs for failure tests, from the environment:
//   FAKE_MLS_LOG=<file>        append "<subcommand> <args...>" per run
//   FAKE_MLS_FAIL=<sub>        that subcommand fails with a message
//   FAKE_MLS_SILENT_FAIL=<sub> that subcommand fails with no message
//   FAKE_MLS_EPOCH=<text>      the epoch subcommand prints this instead
//   FAKE_MLS_FLOOD=<sub>:<n>   that subcommand writes n bytes to stdout
//                              before reading stdin (the rest is normal)
import fs from 'node:fs';
import path from 'node:path';

const MAGIC = 'FAKEMLS1';
const [sub, dir, group] = process.argv.slice(2);

function fail(message, code = 1) {
  if (message) process.stderr.write(`fake-mls: ${message}\n`);
  process.exit(code);
}

function readStdin() {
  const chunks = [];
  const buf = Buffer.alloc(65536);
  for (;;) {
    let n;
    try {
      n = fs.readSync(0, buf, 0, buf.length, null);
    } catch (e) {
      if (e.code === 'EAGAIN') continue;
      if (e.code === 'EOF') break;
      throw e;
    }
    if (n === 0) break;
    chunks.push(Buffer.from(buf.subarray(0, n)));
  }
  return Buffer.concat(chunks);
}

function writeAll(data) {
  const b = Buffer.isBuffer(data) ? data : Buffer.from(data);
  let off = 0;
  while (off < b.length) {
    try {
      off += fs.writeSync(1, b, off, b.length - off);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
    }
  }
}

function keystream(groupId, epoch, length) {
  const seed = Buffer.from(`${groupId}/${epoch}`);
  const out = Buffer.alloc(length);
  for (let i = 0; i < length; i++) out[i] = (seed[i % seed.length] + i * 31) & 0xff;
  return out;
}

function xor(a, b) {
  const out = Buffer.alloc(a.length);
  for (let i = 0; i < a.length; i++) out[i] = a[i] ^ b[i];
  return out;
}

if (process.env.FAKE_MLS_LOG) {
  fs.appendFileSync(process.env.FAKE_MLS_LOG, `${process.argv.slice(2).join(' ')}\n`);
}
const [floodSub, floodBytes] = (process.env.FAKE_MLS_FLOOD ?? '').split(':');
if (floodSub === sub) writeAll(Buffer.alloc(Number(floodBytes), 0x2e));
const input = readStdin();
if (process.env.FAKE_MLS_FAIL === sub) fail(`${sub} refused by test`, 3);
if (process.env.FAKE_MLS_SILENT_FAIL === sub) fail('', 4);
if (!dir) fail('usage: quv-mls <subcommand> <dir> [group]', 2);

const snapshot = path.join(dir, 'snapshot.bin');
let state;
try {
  state = JSON.parse(fs.readFileSync(snapshot, 'utf8') || '{}');
} catch (e) {
  fail(`cannot read snapshot: ${e.message}`);
}
state.groups ??= {};
const save = () => fs.writeFileSync(snapshot, JSON.stringify(state));
const member = () => {
  const g = state.groups[group];
  if (!g) fail(`not a member of ${group}`);
  return g;
};

switch (sub) {
  case 'seal': {
    const g = member();
    const header = Buffer.from(`${MAGIC}${group}\n${g.epoch}\n`);
    writeAll(Buffer.concat([header, xor(input, keystream(group, g.epoch, input.length))]));
    break;
  }
  case 'epoch':
    writeAll(process.env.FAKE_MLS_EPOCH ?? `${member().epoch}\n`);
    break;
  case 'open': {
    const g = member();
    const text = input.toString('latin1');
    const first = text.indexOf('\n');
    const second = text.indexOf('\n', first + 1);
    if (!text.startsWith(MAGIC) || first < 0 || second < 0) fail('not a sealed message');
    if (text.slice(MAGIC.length, first) !== group) fail('sealed for another group');
    const epoch = Number(text.slice(first + 1, second));
    if (epoch > g.epoch) fail('local state is behind the message');
    const body = input.subarray(second + 1);
    writeAll(xor(body, keystream(group, epoch, body.length)));
    break;
  }
  case 'join-welcome': {
    const m = /^welcome:(.+)$/s.exec(input.toString('utf8'));
    if (!m) fail('not a welcome');
    if (!state.groups[m[1]]) state.groups[m[1]] = { epoch: 1 };
    save();
    writeAll(` ${m[1]}\n`);
    break;
  }
  case 'apply': {
    const g = member();
    const m = /^commit:(.+):(\d+)$/s.exec(input.toString('utf8'));
    if (!m || m[1] !== group) fail('not a commit of this group');
    if (Number(m[2]) !== g.epoch + 1) fail(`commit for epoch ${m[2]}, group at ${g.epoch}`);
    g.epoch += 1;
    save();
    writeAll(`${g.epoch}\n`);
    break;
  }
  default:
    fail(`unknown subcommand ${sub}`, 2);
}
