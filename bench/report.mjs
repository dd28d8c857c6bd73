// Turns the figures of one scripts/bench run into the plain-text report and
// the data and gnuplot script of the plot of cost against group size.
//
//   node report.mjs <out dir>
//
// Reads mcp.json, group.json and device.json (Google Benchmark JSON) and
// ts-mls.json from the out dir; writes report.txt, mls-vs-ts-mls.dat and
// mls-vs-ts-mls.gp there.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

const out = process.argv[2];
if (!out) {
  console.error("usage: node report.mjs <out dir>");
  process.exit(2);
}
const read = (name) => {
  const file = path.join(out, name);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};

const kSizes = [2, 100, 1000, 10000];
const kOps = [
  ["create", "Create"], ["seal", "Seal"], ["open", "Open"],
  ["commit-add", "CommitAdd"], ["process-commit", "ProcessCommit"], ["join", "Join"],
];
// The C interface's counterpart of each operation (apply is process-commit).
const kDeviceOps = [
  ["create", "CCreate"], ["seal", "CSeal"], ["open", "COpen"],
  ["open, last leaf", "COpenFromLast"], ["commit-add", "CCommitAdd"],
  ["apply", "CApply"], ["join", "CJoin"], ["epoch", "CEpoch"],
  ["stale apply", "CStaleApply"],
];

// Google Benchmark JSON to { "Name/size": milliseconds } (the median where
// repetitions ran, else the run itself).
// The counter floor_ms, where a benchmark ran the floor beside it, lands in
// times["floor:Name/size"].
function benchmarkTimes(doc) {
  const times = {};
  if (!doc) return times;
  const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
  for (const b of doc.benchmarks) {
    if (b.error_occurred) continue;
    if (b.run_type === "aggregate" && b.aggregate_name !== "median") continue;
    const key = b.run_name
      .replace(/^BM_/, "")
      .split("/")
      .filter((part) => !/^(min_time|iterations|repeats):|^(manual|real)_time$/.test(part))
      .join("/");
    if (b.run_type === "aggregate" || !(key in times)) {
      times[key] = b.real_time * scale[b.time_unit];
      if (b.floor_ms !== undefined) times[`floor:${key}`] = b.floor_ms;
    }
  }
  return times;
}

const mcp = read("mcp.json");
const ours = benchmarkTimes(read("group.json"));
const device = benchmarkTimes(read("device.json"));
const ts = read("ts-mls.json") ?? {};
// The floor is measured first and last; the disk's latency drifts.
const floorBoth = [device.Floor, device.FloorEnd].filter((x) => x !== undefined);
const floor = floorBoth.length ? floorBoth.reduce((a, b) => a + b) / floorBoth.length : undefined;

const fmt = (ms) => {
  if (ms === undefined || Number.isNaN(ms)) return "-";
  if (ms >= 1000) return `${(ms / 1000).toFixed(2)} s`;
  if (ms >= 10) return `${ms.toFixed(1)} ms`;
  if (ms >= 0.1) return `${ms.toFixed(2)} ms`;
  return `${(ms * 1000).toFixed(1)} us`;
};
const ratio = (a, b) => (a === undefined || b === undefined ? "-" : `${(a / b).toFixed(1)}x`);

function table(head, rows) {
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join("  ");
  return [line(head), widths.map((w) => "-".repeat(w)).join("  "), ...rows.map(line)].join("\n");
}

const lines = [];
const goals = [];
const say = (...t) => lines.push(...t);

say("quv-mcp performance report", "",
  `date: ${new Date().toISOString()}`,
  `machine: ${os.cpus().length} x ${os.cpus()[0]?.model ?? "cpu"}, load average ${os.loadavg().map((l) => l.toFixed(1)).join(" ")} at the end`,
  `cores: ${os.cpus().length} on the machine, ${os.availableParallelism?.() ?? os.cpus().length} usable by this run (its CPU affinity); the MLS engine uses up to min(usable, 8) threads in one call, none for a batch under 32 items`,
  `node: ${process.version}`,
  "Ratios compare runs made side by side in this one run; absolute times on a shared machine drift.", "");

// 1. MCP.
say("1. MCP server against a reference server on the TypeScript SDK");
if (mcp) {
  say(`   ${mcp.runs} runs of each, alternating; ${mcp.pings} sequential pings; ${mcp.calls} topic_crypto calls`,
    "   through the fake Quv service (HTTPS proxy); medians. Ratio: reference / ours.", "");
  const rows = [
    ["start to initialize answer", "initialize_ms"], ["tools/list", "tools_list_ms"],
    [`${mcp.pings} pings`, "pings_ms"], [`${mcp.calls} topic_crypto calls`, "calls_ms"],
  ].map(([label, k]) => [label, fmt(mcp.ours[k]), fmt(mcp.reference[k]), `${mcp.ratio[k].toFixed(1)}x`]);
  rows.push(["peak RSS", `${(mcp.ours.peak_rss_kib / 1024).toFixed(1)} MiB`,
    `${(mcp.reference.peak_rss_kib / 1024).toFixed(1)} MiB`, `${mcp.ratio.peak_rss_kib.toFixed(1)}x`]);
  say(table(["figure", "ours", "reference", "ratio"], rows), "");
  goals.push(mcp.ratio.initialize_ms >= 10
    ? `met: initialize answered ${mcp.ratio.initialize_ms.toFixed(1)}x sooner than the reference (goal 10x)`
    : `MISSED: initialize answered only ${mcp.ratio.initialize_ms.toFixed(1)}x sooner than the reference (goal 10x; short by ${(10 / mcp.ratio.initialize_ms).toFixed(2)}x)`);
  goals.push(mcp.ratio.peak_rss_kib >= 5
    ? `met: peak RSS is 1/${mcp.ratio.peak_rss_kib.toFixed(1)} of the reference's (goal 1/5 or less)`
    : `MISSED: peak RSS is 1/${mcp.ratio.peak_rss_kib.toFixed(1)} of the reference's (goal 1/5; over by ${(5 / mcp.ratio.peak_rss_kib).toFixed(2)}x)`);
} else {
  say("   not run", "");
}

// 2. MLS against ts-mls.
say("2. MLS group operations in memory: ours against ts-mls",
  "   create = one commit of n-1 adds; seal/open 1 KiB; commit-add = commit of one add, without an",
  "   UpdatePath (a commit of Adds alone needs none, and ts-mls sends none); commit-add+path = the same",
  "   commit with an UpdatePath, as the device library makes it (ours only);",
  "   process-commit = the commit-add commit processed and merged at a second member; process-commit+path =",
  "   the same for the commit-add+path commit (ours only); join = from its Welcome.",
  "   Ratio: ts-mls / ours (above 1: ours is faster).", "");
{
  const rows = [];
  for (const [op, bm] of kOps) {
    for (const n of kSizes) {
      const a = ours[`${bm}/${n}`], b = ts[`${op}/${n}`];
      if (a === undefined && b === undefined) continue;
      rows.push([`${op} / ${n}`, fmt(a), fmt(b), ratio(b, a)]);
      if (["seal", "open", "commit-add"].includes(op) && a !== undefined && b !== undefined) {
        const need = n >= 1000 ? 10 : op === "commit-add" && n >= 100 ? 8 : 1;
        const r = b / a;
        if (r < need) {
          goals.push(`MISSED: ${op} at ${n} members is ${r.toFixed(2)}x ts-mls's speed (goal ${need > 1 ? `${need}x` : "faster"}; short by ${(need / r).toFixed(2)}x)`);
        } else if (op === "commit-add" && need > 1) {
          goals.push(`met: commit-add at ${n} members is ${r.toFixed(1)}x ts-mls's speed (goal ${need}x)`);
        }
      } else if (["seal", "open", "commit-add"].includes(op)) {
        goals.push(`not measured: ${op} at ${n} members (${a === undefined ? "ours" : "ts-mls"} missing)`);
      }
    }
  }
  // ts-mls has no commit that adds with an UpdatePath it was not asked for.
  for (const [op, bm] of [["commit-add+path", "CommitAddPath"], ["process-commit+path", "ProcessCommitPath"]]) {
    for (const n of kSizes) {
      const a = ours[`${bm}/${n}`];
      if (a !== undefined) rows.push([`${op} / ${n}`, fmt(a), "-", "-"]);
    }
  }
  if (ours["CreateLarge/100000"] !== undefined) {
    rows.push(["create / 100000", fmt(ours["CreateLarge/100000"]), "-", "-"]);
  }
  say(table(["operation / members", "ours", "ts-mls", "ratio"], rows), "");
  for (const n of [10000]) {
    const c = ours[`Create/${n}`];
    if (c === undefined) continue;
    goals.push(c <= 3000
      ? `met: one commit making a ${n}-member group takes ${fmt(c)} (goal 3 s)`
      : `MISSED: one commit making a ${n}-member group takes ${fmt(c)} (goal 3 s; over by ${(c / 3000).toFixed(2)}x)`);
  }
  if (ours["CreateLarge/100000"] !== undefined) {
    goals.push(`figure: one commit making a 100000-member group takes ${fmt(ours["CreateLarge/100000"])} in memory (no goal)`);
  }
  // The crypto floor of seal and open.
  const floors = { seal: ours.SealFloor, open: ours.OpenFloor };
  if (floors.seal !== undefined && floors.open !== undefined) {
    say("   crypto floor: what sealing or opening 1 KiB cannot avoid, measured in this run: the ratchet",
      "   step and sender-data key derivations (5 ExpandWithLabel), the signature (seal) or its check",
      "   (open), the AEAD of the body and of the sender data. The load of a shared machine drifts, so",
      "   each seal and open ran the floor once after each of its own iterations, and its ratio is to",
      "   that paired floor.",
      `   the floor alone: seal ${fmt(floors.seal)}, open ${fmt(floors.open)}; ours against the paired floor:`, "");
    const frows = [];
    for (const op of ["seal", "open"]) {
      for (const n of kSizes) {
        const bm = `${op === "seal" ? "Seal" : "Open"}/${n}`;
        const a = ours[bm];
        if (a === undefined) continue;
        const f = ours[`floor:${bm}`] ?? floors[op];
        const r = a / f;
        frows.push([`${op} / ${n}`, fmt(a), fmt(f), `${r.toFixed(2)}x`]);
        goals.push(r > 2
          ? `MISSED: ${op} in memory at ${n} members costs ${r.toFixed(2)}x its crypto floor (goal 2x)`
          : `met: ${op} in memory at ${n} members costs ${r.toFixed(2)}x its crypto floor (goal 2x)`);
      }
    }
    say(table(["operation / members", "ours", "floor", "/ floor"], frows), "");
  }
  if (kSizes.some((n) => ours[`Seal/${n}`] !== undefined && ts[`seal/${n}`] === undefined)) {
    say("   ts-mls is not run at 10,000 members: with Node's default stack its TLS encoder overflows",
      "   the stack on the 10,000-leaf tree, and with a 256 MiB stack the process grew past 19 GiB",
      "   and was killed by the kernel on this 23 GiB machine.", "");
  }
  say("   A group made by one commit of n-1 adds has blank parent nodes off the committer's path, so",
    "   the next commit's UpdatePath encrypts to O(n) resolution nodes; commit-add+path is linear in n",
    "   for that reason, as RFC 9420 prescribes.", "");
  const missed = goals.some((g) => /^MISSED: (seal|open|commit-add) at/.test(g));
  if (!missed) goals.push("met: seal, open and commit-add faster than ts-mls at every size measured, and at least 10x at 1,000 members and above");
}

// 3. C interface and the floor.
say("3. The device library through the C interface, mls.sqlite included, against the floor");
if (floor !== undefined) {
  say(`   floor (open mls.sqlite, commit one write transaction, close), alone: ${fmt(floor)}` +
      (floorBoth.length > 1 ? ` (mean of ${fmt(floorBoth[0])} first and ${fmt(floorBoth[1])} last)` : ""),
    "   The disk's latency drifts with the machine's other work, so every operation ran one floor",
    "   transaction after each of its own, and its ratio is to that paired floor.",
    "   Each call opens and closes the device. apply = process-commit through the C interface; the",
    "   device's commits carry an UpdatePath, so its in-memory column is process-commit+path (the ts-mls",
    "   column stays ts-mls's process-commit, without a path).",
    "   The owner, who seals and commits, is the tree's first leaf, and the reader, who opens and",
    "   applies, its last. open, last leaf = the reader's message opened by the owner: the sender's",
    "   leaf is the last one in the stored tree row, which is read in place up to it.",
    "   create through the C interface is n-1 add_member calls (measured up to 100 members; above that",
    "   it is the sum of the commit-add figures and would take too long to run).", "");
  const rows = [];
  for (const [op, bm] of kDeviceOps) {
    for (const n of kSizes) {
      const c = device[`${bm}/${n}`];
      if (c === undefined) continue;
      // The device library's commits always carry an UpdatePath.
      const memOp = op === "apply" ? "ProcessCommitPath"
        : op === "commit-add" ? "CommitAddPath" : kOps.find(([o]) => o === op)?.[1];
      const tsOp = op === "apply" ? "process-commit" : op;
      const paired = device[`floor:${bm}/${n}`] ?? floor;
      rows.push([`${op} / ${n}`, fmt(c), fmt(paired), `${(c / paired).toFixed(2)}x`,
        fmt(memOp ? ours[`${memOp}/${n}`] : undefined), fmt(ts[`${tsOp}/${n}`])]);
      // seal and open: at most 2x at every size; apply: 2x at 100, 3x at 1,000.
      const limit = op === "seal" || op.startsWith("open") ? 2
        : op === "apply" && n === 100 ? 2 : op === "apply" && n === 1000 ? 3 : undefined;
      if (limit !== undefined) {
        const r = c / paired;
        goals.push(r > limit
          ? `MISSED: ${op} through the C interface at ${n} members costs ${r.toFixed(2)}x the floor (goal ${limit}x; over by ${(r / limit).toFixed(2)}x)`
          : `met: ${op} through the C interface at ${n} members costs ${r.toFixed(2)}x the floor (goal ${limit}x)`);
      }
    }
  }
  say(table(["operation / members", "C interface", "floor", "/ floor", "in memory", "ts-mls"], rows), "");
  // What storing a commit's new tree costs by itself at each size.
  const rewrites = kSizes.filter((n) => device[`CTreeFloor/${n}`] !== undefined);
  if (rewrites.length) {
    say("   The storage floor of a commit: the floor transaction rewriting the group's tree row one byte",
      "   longer (SQLite writes a value of a new length whole and journals the pages it replaces; a",
      "   commit that adds or removes a member changes the row's length), against the same paired floor:", "");
    say(table(["members", "tree row rewrite", "floor", "/ floor"], rewrites.map((n) => {
      const t = device[`CTreeFloor/${n}`], paired = device[`floor:CTreeFloor/${n}`] ?? floor;
      return [n, fmt(t), fmt(paired), `${(t / paired).toFixed(2)}x`];
    })), "");
  }
  // Peak memory of single calls (getrusage, in a child process each).
  const mem = kSizes.map((n) => [n, read("device.json")?.benchmarks.find((b) => b.run_name.startsWith(`BM_CMemory/${n}/`))])
    .filter(([, b]) => b && !b.error_occurred);
  if (mem.length) {
    say("   Peak RSS growth of one call (getrusage ru_maxrss in a child process whose high-water mark was",
      "   reset just before the call), against the size of the group's encoded ratchet tree:", "");
    const kib = (v) => (v < 0 ? "-" : v >= 1024 ? `${(v / 1024).toFixed(1)} MiB` : `${v.toFixed(0)} KiB`);
    say(table(["members", "tree", "seal", "open", "open, last leaf", "apply"],
      mem.map(([n, b]) => [n, kib(b.tree_kib), kib(b.seal_rss_kib), kib(b.open_rss_kib),
        kib(b.open_last_rss_kib ?? -1), kib(b.apply_rss_kib)])), "");
    const big = mem.find(([n]) => n === 10000);
    const small = mem.find(([n]) => n === 2);
    if (big && small) {
      // A call at 2 members shows what every call costs whatever the size
      // (SQLite's page cache, thread stacks, library state); the rest grows
      // with the group.
      const [, b] = big, [, s0] = small;
      const calls = ["seal", "open", "open_last", "apply"].filter((op) => b[`${op}_rss_kib`] !== undefined);
      const grows = calls.map((op) => b[`${op}_rss_kib`] - s0[`${op}_rss_kib`]);
      const worst = Math.max(...grows);
      say(`   Beyond a call at 2 members, a call at 10000 members grows the peak RSS by ${grows.map(kib).join(", ")}`,
        `   (${calls.map((op) => op.replace("_", ", ") + (op === "open_last" ? " leaf" : "")).join(", ")}).`, "");
      goals.push(worst <= b.tree_kib
        ? `met: one C call at 10000 members grows the peak RSS by at most ${kib(worst)} beyond a 2-member call, within the tree's ${kib(b.tree_kib)}`
        : `MISSED: one C call at 10000 members grows the peak RSS by ${kib(worst)} beyond a 2-member call, more than the tree's ${kib(b.tree_kib)}`);
    }
  }
  const stale = kSizes.filter((n) => device[`CStaleApply/${n}`] !== undefined);
  if (stale.length) {
    const r = stale.map((n) => device[`CStaleApply/${n}`] / (device[`floor:CStaleApply/${n}`] ?? floor));
    say(`   stale apply (a commit of a passed epoch, refused): ${stale.map((n) => fmt(device[`CStaleApply/${n}`])).join(", ")}`,
      `   at ${stale.join(", ")} members, at most ${Math.max(...r).toFixed(2)}x the floor.`, "");
  }
} else {
  say("   not run", "");
}

say("4. Goals", ...goals.map((g) => `   - ${g}`), "");
writeFileSync(path.join(out, "report.txt"), lines.join("\n"));

// The plot data: one row per size, ours and ts-mls for each operation.
const dat = ["# members " + kOps.map(([op]) => `ours:${op} ts-mls:${op}`).join(" ")];
for (const n of kSizes) {
  dat.push([n, ...kOps.flatMap(([op, bm]) => [ours[`${bm}/${n}`], ts[`${op}/${n}`]])
    .map((v) => (v === undefined ? "?" : v.toPrecision(6)))].join(" "));
}
writeFileSync(path.join(out, "mls-vs-ts-mls.dat"), dat.join("\n") + "\n");
const colors = ["#1b9e77", "#d95f02", "#7570b3", "#e7298a", "#66a61e", "#e6ab02"];
const plots = kOps.flatMap(([op], i) => [
  `'mls-vs-ts-mls.dat' using 1:${2 + 2 * i} with linespoints lw 2 pt 7 lc rgb '${colors[i]}' title 'ours: ${op}'`,
  `'mls-vs-ts-mls.dat' using 1:${3 + 2 * i} with linespoints lw 2 pt 6 dt 2 lc rgb '${colors[i]}' title 'ts-mls: ${op}'`,
]);
writeFileSync(path.join(out, "mls-vs-ts-mls.gp"), [
  "set terminal svg size 960,640 dynamic font 'sans,12' background '#ffffff'",
  "set output 'mls-vs-ts-mls.svg'",
  "set datafile missing '?'",
  "set title 'MLS group operations in memory: ours (solid) against ts-mls (dashed)'",
  "set logscale xy",
  "set xlabel 'group size (members)'",
  "set ylabel 'time per operation (ms)'",
  "set xtics (2, 100, 1000, 10000)",
  "set format y '10^{%L}'",
  "set grid",
  "set key outside right top",
  `plot ${plots.join(", \\\n     ")}`,
  "",
].join("\n"));
console.log(lines.join("\n"));
