// Commits that name the resumption PSK of an earlier epoch (RFC 9420 §8.6),
// between ts-mls and our library in both directions, and in a passive-client
// case for the vector verifier.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { randomBytes } from "node:crypto";
import { TsPeer, toHex, utf8 } from "./ts_peer.mjs";
import { OurPeer, toolOrSkip } from "./our_peer.mjs";
import { assertAgree, assertDelivers, deliverCommit } from "./agree.mjs";
import { launch } from "../e2e/lib/process.mjs";

const driver = toolOrSkip("mls-interop-driver");
const verifier = toolOrSkip("mls-vectors");

// A PreSharedKey proposal for the resumption PSK of `epoch` of ts-mls's group.
function resumptionProposal(peer, epoch) {
  return {
    proposalType: "psk",
    psk: {
      preSharedKeyId: {
        psktype: "resumption",
        usage: "application",
        pskGroupId: peer.state.groupContext.groupId,
        pskEpoch: BigInt(epoch),
        pskNonce: new Uint8Array(randomBytes(32)),
      },
    },
  };
}

// Alice (ts-mls) makes a group, adds us keeping `keep` past PSKs, and
// updates until epoch 4.
async function groupAtEpoch4(us, keep, config) {
  const alice = await TsPeer.create("alice");
  await alice.createGroup(utf8("t_resumption"));
  const added = await alice.add([await us.keyPackage()], config);
  await us.call("join", { welcome: added.welcome, ratchet_tree: added.ratchetTree,
    resumption_psks: keep });
  for (let epoch = 2; epoch <= 4; epoch++) {
    await deliverCommit((await alice.update(config)).commit, [us]);
  }
  await assertAgree([alice, us], 4, "before the resumption commits");
  return alice;
}

for (const publicMessage of [false, true]) {
  test(`peer commits resumption PSKs of e-1 and e-2 (public commits: ${publicMessage})`,
    { skip: driver.skip }, async () => {
      const config = { publicMessage };
      const us = new OurPeer(driver.found, "us");
      try {
        const alice = await groupAtEpoch4(us, 2, config);
        await deliverCommit((await alice.commit([resumptionProposal(alice, 3)], config)).commit, [us]);
        await assertAgree([alice, us], 5, "after the e-1 commit");
        await deliverCommit((await alice.commit([resumptionProposal(alice, 3)], config)).commit, [us]);
        await assertAgree([alice, us], 6, "after the e-2 commit");
        const both = [resumptionProposal(alice, 5), resumptionProposal(alice, 4)];
        await deliverCommit((await alice.commit(both, config)).commit, [us]);
        await assertAgree([alice, us], 7, "after a commit of e-1 and e-2");
        await assertDelivers(alice, [us], "still together");
      } finally {
        await us.close();
      }
    });
}

test("we refuse a resumption PSK older than we keep", { skip: driver.skip }, async () => {
  const us = new OurPeer(driver.found, "us");
  try {
    const alice = await groupAtEpoch4(us, 1, {});
    const commit = (await alice.commit([resumptionProposal(alice, 2)], {})).commit;
    await assert.rejects(us.process(commit), /resumption/);
    assert.equal((await us.summary()).epoch, 4);
  } finally {
    await us.close();
  }
});

test("we commit resumption PSKs of e-1 and e-2 and the peer follows", { skip: driver.skip },
  async () => {
    const us = new OurPeer(driver.found, "us");
    try {
      const alice = await groupAtEpoch4(us, 2, {});
      const commit = await us.call("commit_resumption_psks", { epochs: [3, 2] });
      await deliverCommit(commit.commit, [alice]);
      await assertAgree([alice, us], 5, "after our commit");
      await assertDelivers(us, [alice], "from us");
    } finally {
      await us.close();
    }
  });

// A passive-client case whose commits name the resumption PSKs of e-1 and
// e-2: the verifier follows it.
test("passive client follows resumption PSKs of past epochs", { skip: verifier.skip }, async () => {
  const alice = await TsPeer.create("alice");
  const passive = await TsPeer.create("passive");
  await alice.createGroup(utf8("t_passive_resumption"));
  const keyPackage = await passive.keyPackage();
  const kp = passive.lastKeyPackage;
  const added = await alice.add([keyPackage], { ratchetTree: true });
  await passive.join(added.welcome);
  const testCase = {
    cipher_suite: 1,
    external_psks: [],
    key_package: passive.keyPackageMessage(keyPackage),
    signature_priv: toHex(kp.privatePackage.signaturePrivateKey.slice(-32)),
    encryption_priv: toHex(kp.privatePackage.hpkePrivateKey),
    init_priv: toHex(kp.privatePackage.initPrivateKey),
    welcome: added.welcome,
    ratchet_tree: null,
    initial_epoch_authenticator: (await passive.summary()).epochAuthenticator,
    epochs: [],
  };
  // The committer's epoch authenticator is the one the passive client must
  // reach. (ts-mls 1.6.4 as a joined member does not find the resumption PSK
  // of a past epoch, so it cannot play the passive client here.)
  const record = async (commit) => {
    testCase.epochs.push({ proposals: [], commit,
      epoch_authenticator: (await alice.summary()).epochAuthenticator });
  };
  for (let i = 0; i < 3; i++) await record((await alice.update({})).commit);
  const epoch = Number(alice.state.groupContext.epoch);
  await record((await alice.commit([resumptionProposal(alice, epoch - 1)], {})).commit);
  await record((await alice.commit([resumptionProposal(alice, epoch - 1)], {})).commit);

  const dir = mkdtempSync(path.join(tmpdir(), "passive-resumption-"));
  try {
    const file = path.join(dir, "passive-client-random.json");
    writeFileSync(file, JSON.stringify([testCase]));
    const l = launch(verifier.found, [file]);
    const run = spawnSync(l.command, l.args, { env: l.env, encoding: "utf8" });
    assert.equal(run.status, 0, run.stdout + run.stderr);
    assert.match(run.stdout, /^ok/m);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
