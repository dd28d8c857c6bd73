// A ts-mls peer against the device library's C interface, driven through
// quv-mls-tool: both directions of joining, messages both ways, commits,
// the exported ratchet tree, and removal.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { TsPeer, toHex, fromHex, utf8 } from "./ts_peer.mjs";
import { assertDelivers, deliverCommit } from "./agree.mjs";
import { launch } from "../e2e/lib/process.mjs";

function findDeviceTool() {
  const direct = process.env.QUV_MLS_TOOL_BIN;
  if (direct) return { found: direct, skip: false };
  const dir = process.env.QUV_BINARY_DIR;
  const candidate = dir && path.join(dir, "mlsdevice", "tools", "quv-mls-tool");
  if (candidate && existsSync(candidate)) return { found: candidate, skip: false };
  const reason = "quv-mls-tool not found (set QUV_BINARY_DIR or QUV_MLS_TOOL_BIN)";
  if (process.env.CI === "true") throw new Error(reason);
  return { found: undefined, skip: reason };
}

const tool = findDeviceTool();
const b64 = (hex) => Buffer.from(hex, "hex").toString("base64");
const hexOf = (line) => Buffer.from(line.trim(), "base64").toString("hex");

// One device directory, reached only through the C interface.
class DevicePeer {
  constructor(dir, name) {
    this.dir = dir;
    this.name = name;
  }
  run(args, input) {
    const l = launch(tool.found, args);
    return execFileSync(l.command, l.args, { env: l.env, input: input ?? "", encoding: "utf8" });
  }
  ensure() {
    return this.run(["ensure-device", this.dir, this.name]).trim();
  }
  keyPackage() {
    return hexOf(this.run(["key-package", this.dir]));
  }
  epoch(group) {
    return Number(this.run(["epoch", this.dir, group]).trim());
  }
  ratchetTree(group) {
    return hexOf(this.run(["ratchet-tree", this.dir, group]));
  }
  // Group-bound helpers in the shape agree.mjs expects.
  inGroup(group) {
    const peer = this;
    return {
      name: this.name,
      seal: async (text) => hexOf(peer.run(["seal", peer.dir, group], text)),
      process: async (hex) => {
        const before = peer.epoch(group);
        try {
          const text = peer.run(["open", peer.dir, group], b64(hex));
          return { kind: "application", text };
        } catch {
          // open_message merges a Commit and then reports no plaintext.
          assert.equal(peer.epoch(group), before + 1, `${peer.name}: not a commit`);
          return { kind: "handshake" };
        }
      },
    };
  }
}

function withDirs(fn) {
  return async () => {
    const root = mkdtempSync(path.join(os.tmpdir(), "quv-c-interop-"));
    try {
      await fn(root);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  };
}

test("we create through the C interface, ts-mls joins", { skip: tool.skip },
  withDirs(async (root) => {
    const group = "t_c_we_create";
    const us = new DevicePeer(path.join(root, "us"), "us");
    us.ensure();
    us.run(["create-group", us.dir, group]);
    const bob = await TsPeer.create("bob");
    const [commit, welcome] =
      us.run(["add-member", us.dir, group], b64(await bob.keyPackage())).trim().split("\n");
    assert.ok(commit.length > 0);
    await bob.join(hexOf(welcome));
    assert.equal(us.epoch(group), 1);
    assert.equal((await bob.summary()).epoch, 1);
    assert.equal(us.ratchetTree(group), bob.ratchetTree());

    const ours = us.inGroup(group);
    await assertDelivers(ours, [bob], "hello bob");
    await assertDelivers(bob, [ours], "hello us");

    // The peer commits (a PrivateMessage, its default); we apply it.
    const update = await bob.update({});
    const epoch = us.run(["apply", us.dir, group], b64(update.commit)).trim();
    assert.equal(Number(epoch), 2);
    assert.equal(us.ratchetTree(group), bob.ratchetTree());
    await assertDelivers(ours, [bob], "after the update");

    // We remove the peer by its raw signature key.
    const key = toHex(bob.lastKeyPackage.publicPackage.leafNode.signaturePublicKey);
    const removal = hexOf(us.run(["remove-member", us.dir, group, key]));
    assert.equal(us.epoch(group), 3);
    await bob.process(removal);
  }));

test("ts-mls creates, we join through the C interface", { skip: tool.skip },
  withDirs(async (root) => {
    const group = "t_c_peer_creates";
    const alice = await TsPeer.create("alice");
    await alice.createGroup(utf8(group));
    const us = new DevicePeer(path.join(root, "us"), "us");
    us.ensure();
    const added = await alice.add([us.keyPackage()], { ratchetTree: true });
    const joined = us.run(["join", us.dir, "us"], b64(added.welcome)).trim();
    assert.equal(joined, group);
    assert.equal(us.epoch(group), 1);
    assert.equal(us.ratchetTree(group), alice.ratchetTree());

    const ours = us.inGroup(group);
    await assertDelivers(alice, [ours], "welcome aboard");
    await assertDelivers(ours, [alice], "thanks");
    // An empty application message opens to an empty plaintext.
    await assertDelivers(alice, [ours], "");

    // The peer adds a member, then that member commits an update (both as
    // PrivateMessage, the peer's default).
    const carol = await TsPeer.create("carol");
    const addCarol = await alice.add([await carol.keyPackage()], { ratchetTree: true });
    await deliverCommit(addCarol.commit, [ours]);
    await carol.join(addCarol.welcome);
    assert.equal(us.epoch(group), 2);
    const update = await carol.update({});
    assert.equal(Number(us.run(["apply", us.dir, group], b64(update.commit)).trim()), 3);
    await alice.process(update.commit);
    await assertDelivers(ours, [alice, carol], "three of us");
    assert.equal(us.ratchetTree(group), carol.ratchetTree());

    // A stale commit is refused and changes nothing.
    assert.throws(() => us.run(["apply", us.dir, group], b64(update.commit)));
    assert.equal(us.epoch(group), 3);
  }));
