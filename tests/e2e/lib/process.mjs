// Running the real quv-mcp binary as a subprocess: a clean environment
// pointed at the fake service, JSON-RPC lines in, responses read line by line
// with time-outs, stderr and the exit status collected.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// True when `bin` is a Windows program that this host runs under Wine: the
// Windows build's tests drive quv-mcp.exe and the tools from Linux.
export function isWindowsProgram(bin) {
  return process.platform !== 'win32' && /\.exe$/i.test(bin ?? '');
}

// True when the binary under test is the Windows build (QUV_MCP_BIN ends in
// .exe). Tests use it where Windows semantics differ (paths, the profile
// directory).
export function isWindowsBuild() {
  return isWindowsProgram(process.env.QUV_MCP_BIN);
}

// `p` as the program under test writes it in its messages. The Windows
// build cleans paths the Windows way: every separator becomes a backslash,
// so /tmp/x/session.json shows as \tmp\x\session.json.
export function programPath(p) {
  return isWindowsBuild() ? path.win32.normalize(p) : p;
}

// The profile folder of the Windows build under Wine, as a path of this
// host. Wine sets USERPROFILE itself, to C:\users\<user> in its prefix,
// whatever the environment of wine64 says.
export function wineProfileDir() {
  const prefix = process.env.WINEPREFIX ?? path.join(os.homedir(), '.wine');
  return path.join(prefix, 'drive_c', 'users', os.userInfo().username);
}

// The program that runs a Windows program on this host: QUV_EXE_WRAPPER
// (the Windows test tree sets it to wine64), else wine64 where Debian
// installs it.
function exeWrapper() {
  if (process.env.QUV_EXE_WRAPPER) return process.env.QUV_EXE_WRAPPER;
  for (const p of ['/usr/lib/wine/wine64', '/usr/bin/wine64']) if (existsSync(p)) return p;
  return 'wine64';
}

// How to start the built program `bin` with `args` in environment `env`:
// { command, args, env } for spawn, execFile or the SDK's stdio transport.
// A Windows program runs under the wrapper, with Wine's diagnostics off and
// the test runner's Wine prefix even when `env` has a throw-away HOME
// (otherwise every start would build a new prefix, which takes many seconds),
// and a UTF-8 locale whatever the runner's: Wine maps file names, arguments
// and environment values between Unix and Windows through the Unix locale,
// and without one no non-ASCII name gets through.
export function launch(bin, args = [], env = process.env) {
  if (!isWindowsProgram(bin)) return { command: bin, args, env };
  const wineEnv = { ...env };
  wineEnv.LC_ALL = 'C.UTF-8';
  wineEnv.WINEDEBUG ??= process.env.WINEDEBUG ?? '-all';
  wineEnv.WINEPREFIX ??= process.env.WINEPREFIX ?? path.join(os.homedir(), '.wine');
  return { command: exeWrapper(), args: [bin, ...args], env: wineEnv };
}

// Sanitizer builds, loaded CI machines (two busy cores) and the Windows
// build under Wine run much slower; waits are generous, and a test that
// passes never waits for them.
export const kDefaultTimeoutMs = 60000;

const tempDirs = [];
process.on('exit', () => {
  for (const d of tempDirs) rmSync(d, { recursive: true, force: true });
});

// A fresh directory, removed when the test process exits.
export function tempDir(prefix = 'quv-e2e-') {
  const d = mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.push(d);
  return d;
}

export function binaryPath() {
  const bin = process.env.QUV_MCP_BIN;
  if (!bin) throw new Error('QUV_MCP_BIN is not set: run the e2e tests through ctest, or set it to the built quv-mcp');
  return bin;
}

// Variables of the test runner that the child keeps: sanitizer settings, and
// the Node flags a Node sidecar needs on Node 18.
const kPassThrough = /^((ASAN|UBSAN|LSAN|MSAN|TSAN)_OPTIONS|NODE_OPTIONS)$/;

// The child's environment, built from nothing so that the user's variables
// don't leak in: PATH, a throw-away HOME and QUV_CONFIG_DIR, and, with a fake,
// QUV_API_BASE, HTTPS_PROXY and SSL_CERT_FILE. extra is applied last; a value
// of undefined removes the variable.
export function makeEnv({ fake, extra = {}, configDir } = {}) {
  const env = { PATH: '/usr/local/bin:/usr/bin:/bin' };
  for (const [k, v] of Object.entries(process.env)) if (kPassThrough.test(k)) env[k] = v;
  env.HOME = tempDir('quv-home-');
  env.QUV_CONFIG_DIR = configDir ?? tempDir('quv-config-');
  if (fake) Object.assign(env, fake.env());
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = String(v);
  }
  return env;
}

class LineReader {
  constructor(stream, name) {
    this.name = name;
    this.raw = []; // every chunk, for byte-exact checks
    this.buf = '';
    this.lines = [];
    this.waiters = [];
    this.ended = false;
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      this.raw.push(chunk);
      this.buf += chunk;
      let i;
      while ((i = this.buf.indexOf('\n')) >= 0) {
        this.lines.push(this.buf.slice(0, i));
        this.buf = this.buf.slice(i + 1);
      }
      this.wake();
    });
    stream.on('end', () => {
      this.ended = true;
      this.wake();
    });
  }

  get text() {
    return this.raw.join('');
  }

  wake() {
    for (const w of this.waiters.slice()) w();
  }

  // Waits until pred(this) returns a value other than undefined; rejects
  // after timeoutMs, or when the stream has ended and pred still fails.
  waitFor(pred, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = pred(this);
        if (v !== undefined) {
          done();
          resolve(v);
        } else if (this.ended) {
          done();
          reject(new Error(`${this.name} ended while waiting for ${what}; got: ${JSON.stringify(this.text.slice(-2000))}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what} on ${this.name}; got: ${JSON.stringify(this.text.slice(-2000))}`));
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((x) => x !== check);
      };
      this.waiters.push(check);
      check();
    });
  }
}

// The helper that runs a Windows program on a console of its own and
// presses Ctrl-C on it (testing/console-ctrl), from QUV_CONSOLE_CTRL_BIN.
function consoleHelper() {
  const bin = process.env.QUV_CONSOLE_CTRL_BIN;
  if (!bin || !existsSync(bin)) {
    throw new Error('QUV_CONSOLE_CTRL_BIN is not set to the built console-ctrl: run the tests through ctest');
  }
  return bin;
}

// A running quv-mcp. Create with spawnServer() or spawnBinary().
//
// With `console` set, interrupt() presses Ctrl-C as at a terminal. On
// Linux that is SIGINT. Windows has no such signal: Ctrl-C is an event of
// the console the program runs on, so the Windows build runs on a console
// of its own (through the console-ctrl helper, with the same pipes), and
// the helper raises the event there.
export class QuvProcess {
  constructor({ args = [], env, cwd, timeoutMs = kDefaultTimeoutMs, console = false } = {}) {
    this.timeoutMs = timeoutMs;
    this.env = env;
    let run = launch(binaryPath(), args, env);
    if (console && isWindowsProgram(binaryPath())) {
      this.ctrlTrigger = path.join(tempDir('quv-ctrl-'), 'press');
      run = launch(consoleHelper(), [this.ctrlTrigger, binaryPath(), ...args], env);
    }
    this.child = spawn(run.command, run.args, { env: run.env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    this.stdout = new LineReader(this.child.stdout, 'stdout');
    this.stderr = new LineReader(this.child.stderr, 'stderr');
    this.child.stdin.on('error', () => {}); // writes after the child exits
    this.next = 0; // index of the next unread stdout line
    this.nextId = 1;
    this.sent = new Map(); // JSON text of request id -> method
    this.transcript = []; // { line, message, method } per stdout line read
    // Resolves once; a failure to start (for example a wrong QUV_MCP_BIN)
    // shows as { code: null, error }.
    this.exited = new Promise((resolve) => {
      this.child.on('error', (error) => resolve({ code: null, signal: null, error }));
      this.child.on('close', (code, signal) => resolve({ code, signal }));
    });
  }

  get pid() {
    return this.child.pid;
  }

  // Writes one line: a string as it is, anything else as JSON. A newline is
  // appended unless raw is set.
  send(msg, { raw = false } = {}) {
    const text = typeof msg === 'string' ? msg : JSON.stringify(msg);
    let obj = msg;
    if (typeof msg === 'string') {
      try {
        obj = JSON.parse(msg);
      } catch {
        obj = undefined;
      }
    }
    if (obj && typeof obj === 'object' && 'id' in obj && typeof obj.method === 'string') {
      this.sent.set(JSON.stringify(obj.id), obj.method);
    }
    this.child.stdin.write(raw ? text : `${text}\n`);
  }

  notify(method, params) {
    const m = { jsonrpc: '2.0', method };
    if (params !== undefined) m.params = params;
    this.send(m);
  }

  // The next stdout line, as text.
  async readLine(timeoutMs = this.timeoutMs) {
    const idx = this.next;
    const line = await this.stdout.waitFor(
      (r) => (r.lines.length > idx ? r.lines[idx] : undefined), timeoutMs, 'a response line');
    this.next = idx + 1;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      message = undefined;
    }
    const method = message && 'id' in message ? this.sent.get(JSON.stringify(message.id)) : undefined;
    this.transcript.push({ line, message, method });
    return line;
  }

  // The next stdout line, parsed.
  async readMessage(timeoutMs = this.timeoutMs) {
    const line = await this.readLine(timeoutMs);
    try {
      return JSON.parse(line);
    } catch (err) {
      throw new Error(`stdout line is not JSON (${err.message}): ${JSON.stringify(line)}`);
    }
  }

  // Sends a request with a fresh numeric id and returns the next message,
  // which must carry that id.
  async request(method, params, { timeoutMs } = {}) {
    const id = this.nextId++;
    const m = { jsonrpc: '2.0', id, method };
    if (params !== undefined) m.params = params;
    this.send(m);
    const resp = await this.readMessage(timeoutMs);
    if (!resp || resp.id !== id) {
      throw new Error(`expected the answer to id ${id} (${method}), got ${JSON.stringify(resp)}`);
    }
    return resp;
  }

  // initialize followed by the initialized notification; returns the result.
  async initialize(protocolVersion = '2025-06-18') {
    const resp = await this.request('initialize', {
      protocolVersion,
      capabilities: {},
      clientInfo: { name: 'quv-e2e', version: '0' },
    });
    this.notify('notifications/initialized');
    return resp.result;
  }

  // Calls a tool and returns the tool result (the response's "result").
  async callTool(name, args) {
    const resp = await this.request('tools/call', args === undefined ? { name } : { name, arguments: args });
    if (resp.error) throw new Error(`tools/call ${name}: ${JSON.stringify(resp.error)}`);
    return resp.result;
  }

  // Waits for a stderr line matching re; returns it.
  waitForStderr(re, timeoutMs = this.timeoutMs) {
    return this.stderr.waitFor(
      (r) => r.lines.find((l) => re.test(l)) ?? (re.test(r.buf) ? r.buf : undefined), timeoutMs, `stderr ${re}`);
  }

  closeStdin() {
    this.child.stdin.end();
  }

  kill(signal = 'SIGTERM') {
    this.child.kill(signal);
  }

  // Ctrl-C, as a user presses it (see the class comment).
  interrupt() {
    if (this.ctrlTrigger) writeFileSync(this.ctrlTrigger, '');
    else this.child.kill('SIGINT');
  }

  // Waits for the exit; returns { code, signal, stdout, stderr }. A child that
  // does not exit in time is killed and the wait rejects.
  async wait(timeoutMs = this.timeoutMs) {
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => {
        this.child.kill('SIGKILL');
        reject(new Error(`quv-mcp did not exit within ${timeoutMs} ms; stderr: ${this.stderr.text.slice(-2000)}`));
      }, timeoutMs);
    });
    try {
      const { code, signal, error } = await Promise.race([this.exited, timeout]);
      if (error) throw new Error(`cannot run ${binaryPath()}: ${error.message}`);
      // 'close' comes after both pipes ended, so the text is complete.
      return { code, signal, stdout: this.stdout.text, stderr: this.stderr.text };
    } finally {
      clearTimeout(timer);
    }
  }

  // Closes stdin and waits for the exit.
  async finish(timeoutMs) {
    this.closeStdin();
    return this.wait(timeoutMs);
  }
}

// Starts quv-mcp in server mode. options: fake, env (extra variables, see
// makeEnv), args, cwd, configDir, timeoutMs.
export function spawnServer({ fake, env, args = [], cwd, configDir, timeoutMs } = {}) {
  return new QuvProcess({ args, env: makeEnv({ fake, extra: env, configDir }), cwd, timeoutMs });
}

// Runs quv-mcp to its end with the given arguments and stdin text. Returns
// { code, signal, stdout, stderr }.
export async function runBinary({ fake, env, args = [], stdin = '', cwd, configDir, timeoutMs } = {}) {
  const p = spawnServer({ fake, env, args, cwd, configDir, timeoutMs });
  p.child.stdin.end(stdin);
  return p.wait(timeoutMs);
}
