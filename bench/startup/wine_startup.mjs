// Start-up of the Windows build under Wine beside the Linux build: the wall
// time from spawning each binary to its initialize answer, alternating the
// two, after one warm-up start each (the first Wine start also starts the
// wineserver). A figure to watch, not a goal: Wine's own start dominates.
//
//   node wine_startup.mjs --linux <quv-mcp> --windows <quv-mcp.exe> [--runs 20]
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { launch } from "../../tests/e2e/lib/process.mjs";

function flag(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const linux = flag("linux", "");
const windows = flag("windows", "");
const runs = Number(flag("runs", "20"));
if (!linux || !windows || !(runs > 0)) {
  console.error("usage: node wine_startup.mjs --linux <quv-mcp> --windows <quv-mcp.exe> [--runs N]");
  process.exit(2);
}

const kInitialize =
  JSON.stringify({
    jsonrpc: "2.0",
    id: 1,
    method: "initialize",
    params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } },
  }) + "\n";

// Milliseconds from spawn to the first line on stdout; the child then gets
// end of input and is waited for.
function once(binary, home) {
  return new Promise((resolve, reject) => {
    const run = launch(binary, [], { HOME: home, PATH: "/usr/bin:/bin" });
    const start = performance.now();
    const child = spawn(run.command, run.args, { env: run.env, stdio: ["pipe", "pipe", "ignore"] });
    let answered = 0;
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (!answered && out.includes("\n")) {
        answered = performance.now() - start;
        child.stdin.end();
      }
    });
    child.on("error", reject);
    child.on("close", (code) => {
      if (answered && code === 0) resolve(answered);
      else reject(new Error(`${binary} exited with ${code} before answering: ${out.slice(0, 200)}`));
    });
    child.stdin.write(kInitialize);
  });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const home = mkdtempSync(path.join(tmpdir(), "quv-bench-"));
try {
  await once(linux, home);
  await once(windows, home);
  const times = { linux: [], windows: [] };
  for (let i = 0; i < runs; i++) {
    times.linux.push(await once(linux, home));
    times.windows.push(await once(windows, home));
  }
  const l = median(times.linux);
  const w = median(times.windows);
  console.log(`runs: ${runs} each, alternating`);
  console.log(`initialize answered, Linux build: ${l.toFixed(1)} ms (median)`);
  console.log(`initialize answered, Windows build under Wine: ${w.toFixed(1)} ms (median)`);
  console.log(`ratio: ${(w / l).toFixed(1)}x`);
} finally {
  rmSync(home, { recursive: true, force: true });
}
