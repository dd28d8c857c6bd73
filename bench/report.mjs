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
  // Google Benchmark writes a statistic it cannot compute (the spread of a
  // counter that is always 0) as a bare NaN, which is no JSON.
  return existsSync(file)
    ? JSON.parse(readFileSync(file, "utf8").replace(/:\s*-?(NaN|nan|inf|Infinity)\b/g, ": null"))
    : null;
};

const kSizes = [2, 100, 1000, 10000];
const kOps = [
  ["create", "Create"], ["seal", "Seal"], ["open", "Open"],
  ["commit-add", "CommitAdd"], ["process-commit", "ProcessCommit"], ["join", "Join"],
];

// Google Benchmark JSON to { "Name/size": milliseconds }: the median of the
// repetitions (the run itself where only one ran). The counter floor_ms,
// where a benchmark ran its own floor beside it, lands in
// times["floor:Name/size"] (the median of the repetitions' floors), the
// counter crypto_ms (the crypto part of that floor, run in memory beside it)
// in times["crypto:Name/size"], and the
// spread of the repetitions, [least, most], in times["spread:Name/size"] and
// times["spread:floor:Name/size"].
function benchmarkTimes(doc) {
  const times = {};
  if (!doc) return times;
  const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
  const runs = {};
  const keyOf = (b) => b.run_name
    .replace(/^BM_/, "")
    .split("/")
    .filter((part) => !/^(min_time|iterations|repeats):|^(manual|real)_time$/.test(part))
    .join("/");
  for (const b of doc.benchmarks) {
    if (b.error_occurred) continue;
    const key = keyOf(b);
    if (b.run_type === "aggregate") {
      if (b.aggregate_name !== "median") continue;
      times[key] = b.real_time * scale[b.time_unit];
      if (b.floor_ms !== undefined) times[`floor:${key}`] = b.floor_ms;
      if (b.crypto_ms !== undefined) times[`crypto:${key}`] = b.crypto_ms;
      continue;
    }
    (runs[key] ??= []).push([b.real_time * scale[b.time_unit], b.floor_ms, b.crypto_ms]);
  }
  for (const [key, list] of Object.entries(runs)) {
    times[`runs:${key}`] = list.length;
    if (!(key in times)) {
      times[key] = median(list.map(([t]) => t));
      if (list[0][1] !== undefined) times[`floor:${key}`] = median(list.map(([, f]) => f));
      if (list[0][2] !== undefined) times[`crypto:${key}`] = median(list.map(([, , c]) => c));
    }
    const t = list.map(([x]) => x);
    times[`spread:${key}`] = [Math.min(...t), Math.max(...t)];
    if (list[0][1] !== undefined) {
      const f = list.map(([, x]) => x);
      times[`spread:floor:${key}`] = [Math.min(...f), Math.max(...f)];
    }
    if (list[0][2] !== undefined) {
      const c = list.map(([, , x]) => x);
      times[`spread:crypto:${key}`] = [Math.min(...c), Math.max(...c)];
    }
  }
  return times;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const mcp = read("mcp.json");
const ours = benchmarkTimes(read("group.json"));
const device = benchmarkTimes(read("device.json"));
const deviceRam = benchmarkTimes(read("device-tmpfs.json"));
const ts = read("ts-mls.json") ?? {};

const fmt = (ms) => {
  if (ms === undefined || Number.isNaN(ms)) return "-";
  if (ms >= 1000) return `${(ms / 1000).toFixed(2)} s`;
  if (ms >= 10) return `${ms.toFixed(1)} ms`;
  if (ms >= 0.1) return `${ms.toFixed(2)} ms`;
  return `${(ms * 1000).toFixed(1)} us`;
};
const ratio = (a, b) => (a === undefined || b === undefined ? "-" : `${(a / b).toFixed(1)}x`);
// The spread of a figure's repetitions around its median, in per cent:
// "-4/+6%" for least 4% below and most 6% above.
const spread = (range, mid) => {
  if (!range || mid === undefined) return "-";
  const pct = (v) => Math.round((v / mid - 1) * 100);
  return `${pct(range[0])}/+${Math.max(0, pct(range[1]))}%`;
};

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
      rows.push([`${op} / ${n}`, fmt(a), fmt(b), ratio(b, a),
        spread(ours[`spread:${bm}/${n}`], a), spread(ts[`spread:${op}/${n}`], b)]);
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
      if (a !== undefined) rows.push([`${op} / ${n}`, fmt(a), "-", "-", spread(ours[`spread:${bm}/${n}`], a), "-"]);
    }
  }
  if (ours["CreateLarge/100000"] !== undefined) {
    rows.push(["create / 100000", fmt(ours["CreateLarge/100000"]), "-", "-",
      spread(ours["spread:CreateLarge/100000"], ours["CreateLarge/100000"]), "-"]);
  }
  say(table(["operation / members", "ours", "ts-mls", "ratio", "spread ours", "spread ts-mls"], rows),
    "   Every figure is the median of its repetitions (ts-mls: of at least 5 runs after a warm-up run at",
    "   each size); the spread columns give the least and most repetition against that median.", "");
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
        frows.push([`${op} / ${n}`, fmt(a), fmt(f), `${r.toFixed(2)}x`, spread(ours[`spread:${bm}`], a)]);
        goals.push(r > 2
          ? `MISSED: ${op} in memory at ${n} members costs ${r.toFixed(2)}x its crypto floor (goal 2x)`
          : `met: ${op} in memory at ${n} members costs ${r.toFixed(2)}x its crypto floor (goal 2x)`);
      }
    }
    say(table(["operation / members", "ours", "floor", "/ floor", "spread"], frows), "");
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

// 3. C interface against each operation's own floor, on two media.
// The operations of the C interface: report name and benchmark. The crypto
// part of each operation's floor ran in memory beside every call of it, in
// the device bench itself (its counter crypto_ms); epoch has none.
const kFloorOps = [
  ["seal", "CSeal"], ["open-first", "COpen"], ["open-last", "COpenFromLast"],
  ["apply", "CApply"], ["commit-add", "CCommitAdd"], ["remove", "CRemove"],
  ["join", "CJoin"], ["key-package", "CKeyPackage"], ["epoch", "CEpoch", false],
  ["ratchet-tree", "CRatchetTree"],
];
say("3. The device library through the C interface, mls.sqlite included, against each operation's own floor",
  "   Each call opens and closes the device. Each operation ran its own floor after each of its own",
  "   iterations (the machine's and the disk's latency drift), on a copy of the same member's",
  "   mls.sqlite on the same medium: plain SQLite calls that open the file as the device does (same",
  "   flags, busy timeout, secure_delete on as the device sets it, the engine's other defaults), check",
  "   the migration history and read the signature key row as every opening does, then in one write",
  "   transaction read and write exactly the rows the operation must in the stored format, and close:",
  "     seal           reads context, group_state, own_leaf_index, group_epoch_secrets; message_secrets",
  "                    read and rewritten at its length (the ratchet advanced); the join settings'",
  "                    two rows written again unchanged (every load stores them)",
  "     open-first     as seal, and the tree row read in place up to the sender's leaf, the first",
  "     open-last      as seal, and the tree row read in place to its end (the sender's leaf, the last)",
  "     epoch          reads context; the join settings written again unchanged",
  "     apply          reads every group row, the tree whole, the queued proposals and the epoch's key",
  "                    pairs; the tree rewritten at a new length; context, interim_transcript_hash,",
  "                    confirmation_tag, message_secrets and group_epoch_secrets rewritten; the old",
  "                    epoch's key pairs deleted and the new one's inserted; the join settings again",
  "     commit-add     as apply, and the own leaf node replaced (the committer's UpdatePath)",
  "     remove         as commit-add",
  "     join           the key package read and deleted; the new group's eleven rows, its key pairs",
  "                    and its own leaf node inserted",
  "     key-package    the key package row inserted",
  "     ratchet-tree   reads context and the tree row whole; the join settings again",
  "   No JSON is decoded or encoded in a floor and no statement is kept between calls. To that",
  "   storage floor the report adds the operation's crypto floor, run in memory right after the",
  "   storage floor of each iteration, in the same process (the group loaded into memory before the",
  "   timed call, outside the timing):",
  "     seal, open     the primitives of section 2's crypto floor: 5 ExpandWithLabel, the signature",
  "                    (seal) or its check (open), the AEAD of the body and of the sender data",
  "     apply          the same commit processed and merged by the reader's state in memory",
  "     commit-add     the owner's commit adding the same key package, with its UpdatePath",
  "     remove         the owner's commit removing the same member (the one just added, at the",
  "                    tree's last leaf), with its UpdatePath",
  "     join           a Welcome of the same group (made in memory for a member held in memory)",
  "                    joined from, with the device's join settings (the ratchet tree in it)",
  "     key-package    a new key package with its private parts",
  "     ratchet-tree   the tree's encoding decoded and every tree hash computed (each whole-tree",
  "                    load checks the tree against the group context's tree hash)",
  "     epoch          none",
  "   The owner, who seals and commits, is the tree's first leaf, and the reader, who opens,",
  "   applies, joins and makes key packages, its last. open-last = the reader's message opened by",
  "   the owner. Each figure is the median of its repetitions, the floor the median of the",
  "   repetitions' median floors; ratio = C interface / own floor.", "");

// One medium's lines, `<medium> <op> / <n>   <C interface>   <own floor>   <ratio>x`,
// and its spreads; the ratios go to the goals.
function mediumSection(name, label, times) {
  const found = kFloorOps.flatMap(([op, bm, hasCrypto = true]) => kSizes.map((n) => {
    const c = times[`${bm}/${n}`], storage = times[`floor:${bm}/${n}`];
    if (c === undefined || storage === undefined) return null;
    const cf = hasCrypto ? times[`crypto:${bm}/${n}`] : 0;
    return { op, bm, n, c, storage, crypto: cf, own: cf === undefined ? undefined : storage + cf };
  })).filter(Boolean);
  if (!found.length) {
    say(`   ${label}: not run`, "");
    return;
  }
  say(`   ${label}:`, "");
  const cells = found.map((f) => [`${name} ${f.op} / ${f.n}`, fmt(f.c), fmt(f.own),
    f.own === undefined ? "-" : `${(f.c / f.own).toFixed(2)}x`]);
  const w = [0, 1, 2, 3].map((i) => Math.max(...cells.map((r) => r[i].length)));
  for (const r of cells) say(`${r[0].padEnd(w[0])}   ${r[1].padStart(w[1])}   ${r[2].padStart(w[2])}   ${r[3].padStart(w[3])}`);
  say("", `   ${label}, the parts of each own floor and the spread of the repetitions:`, "");
  say(table(["operation / members", "storage floor", "crypto floor", "spread C", "spread storage",
    "spread crypto", "repetitions"],
    found.map((f) => [`${f.op} / ${f.n}`, fmt(f.storage), f.crypto ? fmt(f.crypto) : "none",
      spread(times[`spread:${f.bm}/${f.n}`], f.c), spread(times[`spread:floor:${f.bm}/${f.n}`], f.storage),
      f.crypto ? spread(times[`spread:crypto:${f.bm}/${f.n}`], f.crypto) : "-",
      times[`runs:${f.bm}/${f.n}`] ?? 1])), "");
  for (const f of found) {
    if (f.own === undefined) {
      goals.push(`not measured: ${f.op} at ${f.n} members on ${label} (its crypto floor is missing)`);
      continue;
    }
    const r = f.c / f.own;
    goals.push(r > 1.5
      ? `MISSED: ${f.op} through the C interface at ${f.n} members on ${label} costs ${r.toFixed(2)}x its own floor (goal 1.5x)`
      : `met: ${f.op} through the C interface at ${f.n} members on ${label} costs ${r.toFixed(2)}x its own floor (goal 1.5x)`);
  }
}
mediumSection("tmpfs", "the RAM disk (tmpfs)", deviceRam);
mediumSection("disk", "the disk", device);

if (Object.keys(device).length) {
  const rows = [];
  for (const n of [2, 100]) {
    const c = device[`CCreate/${n}`];
    if (c !== undefined) rows.push([`create / ${n}`, fmt(c), spread(device[`spread:CCreate/${n}`], c)]);
  }
  for (const n of kSizes) {
    const c = device[`CStaleApply/${n}`];
    if (c !== undefined) rows.push([`stale apply / ${n}`, fmt(c), spread(device[`spread:CStaleApply/${n}`], c)]);
  }
  if (rows.length) {
    say("   Figures without a goal, on the disk: create = n-1 add_member calls; stale apply = a commit of a",
      "   passed epoch handed over again, refused:", "");
    say(table(["operation / members", "C interface", "spread"], rows), "");
  }
  // Peak memory of single calls (getrusage, in a child process each).
  const docs = read("device.json")?.benchmarks ?? [];
  const mem = kSizes.map((n) => {
    const all = docs.filter((b) => b.run_type !== "aggregate" && !b.error_occurred && b.run_name.startsWith(`BM_CMemory/${n}/`));
    if (!all.length) return null;
    const pick = (k) => median(all.map((b) => b[k] ?? -1));
    return [n, { tree_kib: pick("tree_kib"), seal_rss_kib: pick("seal_rss_kib"), open_rss_kib: pick("open_rss_kib"),
      open_last_rss_kib: pick("open_last_rss_kib"), apply_rss_kib: pick("apply_rss_kib") }];
  }).filter(Boolean);
  if (mem.length) {
    say("   Peak RSS growth of one call (getrusage ru_maxrss in a child process whose high-water mark was",
      "   reset just before the call; the median of the repetitions), against the size of the group's",
      "   encoded ratchet tree:", "");
    const kib = (v) => (v < 0 ? "-" : v >= 1024 ? `${(v / 1024).toFixed(1)} MiB` : `${v.toFixed(0)} KiB`);
    say(table(["members", "tree", "seal", "open", "open, last leaf", "apply"],
      mem.map(([n, b]) => [n, kib(b.tree_kib), kib(b.seal_rss_kib), kib(b.open_rss_kib),
        kib(b.open_last_rss_kib), kib(b.apply_rss_kib)])), "");
    const big = mem.find(([n]) => n === 10000);
    const small = mem.find(([n]) => n === 2);
    if (big && small) {
      // A call at 2 members shows what every call costs whatever the size
      // (SQLite's page cache, thread stacks, library state); the rest grows
      // with the group.
      const [, b] = big, [, s0] = small;
      const calls = ["seal", "open", "open_last", "apply"];
      const grows = calls.map((op) => b[`${op}_rss_kib`] - s0[`${op}_rss_kib`]);
      const worst = Math.max(...grows);
      // A difference may be below zero (a call at 2 members touched more).
      const diff = (v) => (v < 0 ? `-${kib(-v)}` : kib(v));
      say(`   Beyond a call at 2 members, a call at 10000 members grows the peak RSS by ${grows.map(diff).join(", ")}`,
        "   (seal, open, open, last leaf, apply).", "");
      goals.push(worst <= b.tree_kib
        ? `met: one C call at 10000 members grows the peak RSS by at most ${kib(worst)} beyond a 2-member call, within the tree's ${kib(b.tree_kib)}`
        : `MISSED: one C call at 10000 members grows the peak RSS by ${kib(worst)} beyond a 2-member call, more than the tree's ${kib(b.tree_kib)}`);
    }
  }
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
