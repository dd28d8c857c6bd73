// Our MCP server against a reference server on the official TypeScript SDK
// (reference_server.mjs), run in alternation A B A B against this one client:
// process start to the initialize answer, tools/list, sequential pings,
// topic_crypto calls against the fake Quv service, and peak RSS.
//
//   node mcp_bench.mjs --binary <quv-mcp> [--runs 15] [--pings 1000]
//        [--calls 200] [--out results.json]
//
// Prints, and writes to --out, the medians of both servers and their ratios.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");

function flag(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const binary = flag("binary", path.join(root, "build/cmd/quv-mcp/quv-mcp"));
const runs = Number(flag("runs", "15"));
const pings = Number(flag("pings", "1000"));
const calls = Number(flag("calls", "200"));
const outFile = flag("out", "");
const kTopic = "t_bench";

// One JSON-RPC peer over a child's standard streams, a message a line.
class Peer {
  constructor(command, args, env) {
    this.start = performance.now();
    this.child = spawn(command, args, { env, stdio: ["pipe", "pipe", "ignore"] });
    this.buffer = "";
    this.lines = [];
    this.waiters = [];
    this.nextId = 1;
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    this.child.stdout.setEncoding("utf8");
    this.child.stdout.on("data", (chunk) => {
      this.buffer += chunk;
      let nl;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        const waiter = this.waiters.shift();
        if (waiter) waiter.resolve(line);
        else this.lines.push(line);
      }
    });
    this.child.stdout.on("end", () => {
      for (const w of this.waiters.splice(0)) w.reject(new Error(`${command} closed its output`));
    });
  }

  line() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
  }

  async request(method, params) {
    const id = this.nextId++;
    this.child.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, ...(params && { params }) }) + "\n");
    const answer = JSON.parse(await this.line());
    if (answer.id !== id) throw new Error(`answer ${answer.id} to request ${id}`);
    if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
    return answer.result;
  }

  notify(method) {
    this.child.stdin.write(JSON.stringify({ jsonrpc: "2.0", method }) + "\n");
  }

  // Peak resident set size so far, in KiB.
  peakRss() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, "utf8");
    const m = /VmHWM:\s+(\d+)\s+kB/.exec(status);
    return m ? Number(m[1]) : NaN;
  }

  async finish() {
    this.child.stdin.end();
    return this.exited;
  }
}

const initParams = {
  protocolVersion: "2025-06-18", capabilities: {},
  clientInfo: { name: "quv-bench", version: "1" },
};

async function startFake(seedPath) {
  const child = spawn(process.execPath, [path.join(root, "testing/fake-quv/main.mjs"), "--seed", seedPath],
    { stdio: ["ignore", "pipe", "inherit"] });
  const info = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (c) => {
      text += c;
      const nl = text.indexOf("\n");
      if (nl >= 0) resolve(JSON.parse(text.slice(0, nl)));
    });
    child.on("exit", (code) => reject(new Error(`fake service exited with ${code}`)));
  });
  return { child, info };
}

// One run of one server: the figures of the client script.
async function runOnce(command, args, env) {
  const peer = new Peer(command, args, env);
  const s = {};
  await peer.request("initialize", initParams);
  s.initialize_ms = performance.now() - peer.start;
  peer.notify("notifications/initialized");
  let t = performance.now();
  const list = await peer.request("tools/list");
  s.tools_list_ms = performance.now() - t;
  if (list.tools.length !== 9) throw new Error(`${command}: ${list.tools.length} tools`);
  t = performance.now();
  for (let i = 0; i < pings; i++) await peer.request("ping");
  s.pings_ms = performance.now() - t;
  t = performance.now();
  for (let i = 0; i < calls; i++) {
    const r = await peer.request("tools/call", { name: "topic_crypto", arguments: { topic_id: kTopic } });
    if (r.isError) throw new Error(`${command}: topic_crypto failed: ${JSON.stringify(r.content)}`);
  }
  s.calls_ms = performance.now() - t;
  s.peak_rss_kib = peer.peakRss();
  const code = await peer.finish();
  if (code !== 0) throw new Error(`${command} exited with ${code}`);
  return s;
}

// Our server's tool definitions and, for every tool, the result it gives
// for the bench topic: the reference declares and answers the same.
async function catalogueOf(env) {
  const peer = new Peer(binary, [], env);
  await peer.request("initialize", initParams);
  peer.notify("notifications/initialized");
  const { tools } = await peer.request("tools/list");
  const results = {};
  for (const tool of tools) {
    results[tool.name] = await peer.request("tools/call", { name: tool.name, arguments: { topic_id: kTopic } });
  }
  await peer.finish();
  return { tools, results };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const work = mkdtempSync(path.join(tmpdir(), "quv-mcp-bench-"));
let fake;
try {
  const seedPath = path.join(work, "seed.json");
  writeFileSync(seedPath, JSON.stringify({ topics: [{ topic_id: kTopic, visibility: "public" }] }));
  fake = await startFake(seedPath);
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: work,
    QUV_CONFIG_DIR: path.join(work, "config"),
    QUV_API_BASE: fake.info.api_base,
    HTTPS_PROXY: fake.info.proxy_url,
    SSL_CERT_FILE: fake.info.ca_path,
    // Node 18 needs its flags for the reference server too.
    ...(process.env.NODE_OPTIONS && { NODE_OPTIONS: process.env.NODE_OPTIONS }),
  };
  const cataloguePath = path.join(work, "catalogue.json");
  writeFileSync(cataloguePath, JSON.stringify(await catalogueOf(env)));

  const servers = {
    ours: [binary, []],
    reference: [process.execPath, [path.join(here, "reference_server.mjs"), cataloguePath]],
  };
  const samples = { ours: [], reference: [] };
  for (let i = 0; i < runs; i++) {
    for (const name of ["ours", "reference"]) {
      samples[name].push(await runOnce(servers[name][0], servers[name][1], env));
    }
  }
  const figures = ["initialize_ms", "tools_list_ms", "pings_ms", "calls_ms", "peak_rss_kib"];
  const result = { runs, pings, calls, node: process.version, ours: {}, reference: {}, ratio: {} };
  for (const f of figures) {
    result.ours[f] = median(samples.ours.map((s) => s[f]));
    result.reference[f] = median(samples.reference.map((s) => s[f]));
    result.ratio[f] = result.reference[f] / result.ours[f];
  }
  const text = JSON.stringify(result, null, 2);
  if (outFile) writeFileSync(outFile, text + "\n");
  console.log(text);
} finally {
  if (fake) {
    fake.child.kill("SIGTERM");
  }
  rmSync(work, { recursive: true, force: true });
}
