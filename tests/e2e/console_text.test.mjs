// What the programs print shows in full on a terminal, whatever its
// letters, and goes through a pipe byte for byte. On Windows a console shows
// text in its own code page: UTF-8 bytes written to it as they are come out
// garbled ("Zo├½" for "Zoë"). The terminal here is a pseudo terminal from
// script(1); under it Wine gives a Windows program a real console, which
// writes to the terminal in UTF-8.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';

import { binaryPath, launch, makeEnv, tempDir } from './lib/index.mjs';

const kTimeoutMs = 120000;

function toolPath() {
  const bin = process.env.QUV_MLS_TOOL_BIN;
  if (bin && existsSync(bin)) return bin;
  if (process.env.CI === 'true') throw new Error('quv-mls-tool is not built (set QUV_MLS_TOOL_BIN)');
  return undefined;
}

const quote = (word) => `'${word.replaceAll("'", "'\\''")}'`;

// What a terminal shows of `bytes`: the text, with a cursor step forward
// (which Wine's console writes for a blank) as blanks, other control
// sequences dropped and CR LF as LF.
function shownText(bytes) {
  return bytes
    .toString('utf8')
    .replace(/\x1b\[(\d*)C/g, (_, n) => ' '.repeat(Number(n || 1)))
    .replace(/\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07/g, '')
    .replace(/\r+\n/g, '\n');
}

// Runs `bin` with `args`; through a pipe, or on a terminal wide enough for
// every line (its output, the standard error included, as shownText).
function run(bin, args, env, { terminal }) {
  const l = launch(bin, args, env);
  if (!terminal) {
    const r = spawnSync(l.command, l.args, { env: l.env, timeout: kTimeoutMs });
    return { status: r.status, stdout: r.stdout, stderr: r.stderr };
  }
  const line = `stty cols 1000 rows 50; exec ${[l.command, ...l.args].map(quote).join(' ')}`;
  const r = spawnSync('script', ['-qec', line, '/dev/null'], {
    env: { ...l.env, LC_ALL: 'C.UTF-8', TERM: 'dumb' },
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: kTimeoutMs,
  });
  return { status: r.status, shown: shownText(r.stdout) };
}

const dir = path.join(tempDir('quv-console-'), 'Zoë Test', 'Quv Geräte', 'kein Gerät');
const tool = toolPath();
const cases = [
  {
    name: 'an unknown command',
    bin: () => binaryPath(),
    args: ['Zoë'],
    status: 2,
    stderr: /^quv-mcp: unknown command "Zoë" \(want login, logout, or whoami\)\n$/,
  },
  {
    name: 'a logged line',
    bin: () => binaryPath(),
    args: [],
    env: { QUV_ENV: 'Zoë Łódź 日本' },
    status: 1,
    stderr: /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d quv-mcp: unknown env "Zoë Łódź 日本" \(want dev or prod\)\n$/,
  },
  {
    name: 'a failing tool command',
    bin: () => tool,
    skip: !tool && 'quv-mls-tool is not built (set QUV_MLS_TOOL_BIN)',
    args: ['key-package', dir],
    status: 12,
    stderr: new RegExp(`^quv-mls-tool: key-package "${dir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}": failed \\(status 2\\)\\n$`),
  },
];

for (const c of cases) {
  test(`${c.name} shows in full on a terminal and byte for byte in a pipe`, { skip: c.skip }, () => {
    const env = makeEnv({ extra: c.env ?? {} });
    const piped = run(c.bin(), c.args, env, { terminal: false });
    assert.equal(piped.status, c.status, piped.stderr.toString());
    assert.equal(piped.stdout.length, 0);
    // The pipe gets the UTF-8 bytes, nothing added or changed.
    assert.match(piped.stderr.toString('utf8'), c.stderr);
    assert.ok(Buffer.from(piped.stderr.toString('utf8'), 'utf8').equals(piped.stderr), 'not UTF-8');

    const shown = run(c.bin(), c.args, env, { terminal: true });
    assert.equal(shown.status, c.status, shown.shown);
    assert.match(shown.shown, c.stderr);
  });
}
