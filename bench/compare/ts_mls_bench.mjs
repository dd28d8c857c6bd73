// The same group operations as group_bench.cc, on ts-mls in memory: create a
// group of n members (one commit of n-1 adds), seal and open 1 KiB, commit
// one add, process that commit at a second member, join from its Welcome.
// Bytes go in and out encoded on both sides.
//
//   node ts_mls_bench.mjs --sizes 2,100,1000 [--fillers FILE] [--out FILE]
//        [--min-time 0.3] [--min-reps 5] [--max-reps 50] [--append]
//
// FILE holds filler key packages, one bare TLS encoding in hex a line (made
// by compare_key_packages, so that setting up 10,000 members does not take
// longer than the measurement); without it ts-mls makes them. Every figure
// is measured after one warm-up run of its own at its size, at least
// --min-reps times. Prints, and writes to --out after every figure, one JSON
// object: { "<op>/<n>": median milliseconds, "spread:<op>/<n>": [least,
// most] }; --append adds to the figures already in --out.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import * as mls from "ts-mls";
import { decodeKeyPackage } from "ts-mls/keyPackage.js";

const kSuite = "MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519";

function flag(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const sizes = flag("sizes", "2,100,1000").split(",").map(Number);
const minTime = Number(flag("min-time", "0.3")) * 1000;
const minReps = Number(flag("min-reps", "5"));
const maxReps = Math.max(minReps, Number(flag("max-reps", "50")));
const fillerFile = flag("fillers", "");
const outFile = flag("out", "");

const impl = await mls.getCiphersuiteImpl(mls.getCiphersuiteFromName(kSuite));
const utf8 = (t) => new TextEncoder().encode(t);
const plaintext = new Uint8Array(1024).fill(0x78);

const newKeyPackage = (name) =>
  mls.generateKeyPackage({ credentialType: "basic", identity: utf8(name) },
    mls.defaultCapabilities(), mls.defaultLifetime, [], impl);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Runs `body` (which returns the milliseconds it measured) once to warm up,
// then until minTime has passed and minReps runs are done, or maxReps runs
// are; the median and the least and most run.
async function measure(body) {
  await body();
  const times = [];
  let total = 0;
  while (times.length < minReps || (total < minTime && times.length < maxReps)) {
    const ms = await body();
    times.push(ms);
    total += ms;
  }
  return { median: median(times), least: Math.min(...times), most: Math.max(...times) };
}

async function timed(fn) {
  const t = performance.now();
  const value = await fn();
  return [performance.now() - t, value];
}

function fillers(count) {
  if (!fillerFile) return null;
  const lines = readFileSync(fillerFile, "utf8").split("\n").filter(Boolean);
  if (lines.length < count) throw new Error(`${fillerFile}: need ${count} key packages`);
  return lines.slice(0, count).map((hex) => {
    const decoded = decodeKeyPackage(new Uint8Array(Buffer.from(hex, "hex")), 0);
    if (!decoded) throw new Error("a filler key package does not decode");
    return decoded[0];
  });
}

const addOf = (keyPackage) => ({ proposalType: "add", add: { keyPackage } });
const decode = (bytes) => mls.decodeMlsMessage(bytes, 0)[0];

async function createGroup(owner, packages) {
  const state = await mls.createGroup(utf8("t_bench"), owner.publicPackage,
    owner.privatePackage, [], impl);
  const result = await mls.createCommit({ state, cipherSuite: impl },
    { extraProposals: packages.map(addOf), ratchetTreeExtension: true });
  return { state: result.newState,
           welcome: mls.encodeMlsMessage({ version: "mls10", wireformat: "mls_welcome",
                                           welcome: result.welcome }) };
}

// Keeps what is measured so far in --out, so that a run stopped by a time
// limit still leaves its figures.
function save(results) {
  if (outFile) writeFileSync(outFile, JSON.stringify(results, null, 2) + "\n");
}

async function benchSize(n, out, persist = true) {
  const record = async (key, body) => {
    const m = await measure(body);
    out[key] = m.median;
    out[`spread:${key}`] = [m.least, m.most];
    if (persist) save(out);
  };
  const owner = await newKeyPackage("owner");
  const reader = await newKeyPackage("reader");
  let others = fillers(n - 2);
  if (!others) {
    others = [];
    for (let i = 0; i < n - 2; i++) others.push((await newKeyPackage(`member-${i}`)).publicPackage);
  }
  const packages = [reader.publicPackage, ...others];

  let created;
  await record(`create/${n}`, async () => {
    const [ms, value] = await timed(() => createGroup(owner, packages));
    created = value;
    return ms;
  });
  let ownerState = created.state;
  let readerState = await mls.joinGroup(decode(created.welcome).welcome, reader.publicPackage,
    reader.privatePackage, mls.emptyPskIndex, impl);

  const seal = async () => {
    const r = await mls.createApplicationMessage(ownerState, plaintext, impl);
    ownerState = r.newState;
    return mls.encodeMlsMessage({ version: "mls10", wireformat: "mls_private_message",
                                  privateMessage: r.privateMessage });
  };
  await record(`seal/${n}`, async () => (await timed(seal))[0]);
  await record(`open/${n}`, async () => {
    const message = await seal();
    const [ms, r] = await timed(() => mls.processMessage(decode(message), readerState,
      mls.emptyPskIndex, mls.acceptAll, impl));
    if (r.kind !== "applicationMessage") throw new Error("not an application message");
    readerState = r.newState;
    return ms;
  });

  const newcomer = await newKeyPackage("newcomer");
  const commitAdd = async () => {
    const r = await mls.createCommit({ state: ownerState, cipherSuite: impl },
      { extraProposals: [addOf(newcomer.publicPackage)], ratchetTreeExtension: true });
    return { commit: mls.encodeMlsMessage(r.commit),
             welcome: mls.encodeMlsMessage({ version: "mls10", wireformat: "mls_welcome",
                                             welcome: r.welcome }) };
  };
  let added;
  await record(`commit-add/${n}`, async () => {
    const [ms, value] = await timed(commitAdd);
    added = value;
    return ms;
  });
  const { commit, welcome } = added;
  await record(`process-commit/${n}`, async () => (await timed(() =>
    mls.processMessage(decode(commit), readerState, mls.emptyPskIndex, mls.acceptAll, impl)))[0]);
  await record(`join/${n}`, async () => (await timed(() =>
    mls.joinGroup(decode(welcome).welcome, newcomer.publicPackage, newcomer.privatePackage,
      mls.emptyPskIndex, impl)))[0]);
}

// A small pass first, so that the first size is not measured cold.
await benchSize(2, {}, false);
const results = outFile && existsSync(outFile) && process.argv.includes("--append")
  ? JSON.parse(readFileSync(outFile, "utf8")) : {};
for (const n of sizes) {
  const t = performance.now();
  await benchSize(n, results);
  process.stderr.write(`ts-mls: ${n} members measured in ${((performance.now() - t) / 1000).toFixed(1)} s\n`);
}
save(results);
console.log(JSON.stringify(results, null, 2));
