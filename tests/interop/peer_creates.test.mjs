// ts-mls creates the group and adds us; both sides then follow each other's
// commits and messages.
import { test } from "node:test";
import assert from "node:assert/strict";
import { TsPeer, utf8 } from "./ts_peer.mjs";
import { OurPeer, toolOrSkip } from "./our_peer.mjs";
import { assertAgree, assertDelivers, deliverCommit } from "./agree.mjs";

const driver = toolOrSkip("mls-interop-driver");

const configs = [
  { ratchetTree: true, publicMessage: false },
  { ratchetTree: false, publicMessage: false },
  { ratchetTree: true, publicMessage: true },
  { ratchetTree: false, publicMessage: true },
];

for (const config of configs) {
  const label = `tree in welcome: ${config.ratchetTree}, public commits: ${config.publicMessage}`;
  test(`peer creates, we join and follow (${label})`, { skip: driver.skip }, async () => {
    const alice = await TsPeer.create("alice");
    const carol = await TsPeer.create("carol");
    const us = new OurPeer(driver.found, "us");
    try {
      await alice.createGroup(utf8("t_peer_creates"));

      // Alice adds us (an add-only commit: ts-mls sends it without a path).
      const added = await alice.add([await us.keyPackage()], config);
      await us.join(added.welcome, config.ratchetTree ? undefined : added.ratchetTree);
      await assertAgree([alice, us], 1, "after our join");
      await assertDelivers(alice, [us], "hello from alice, padded by ts-mls");
      await assertDelivers(us, [alice], "hello from us");

      // Alice adds Carol; we follow the commit, Carol joins.
      const addCarol = await alice.add([await carol.keyPackage()], config);
      await deliverCommit(addCarol.commit, [us]);
      await carol.join(addCarol.welcome, addCarol.ratchetTree);
      await assertAgree([alice, us, carol], 2, "after carol joins");

      // Alice updates her leaf with a path.
      const update = await alice.update(config);
      await deliverCommit(update.commit, [us, carol]);
      await assertAgree([alice, us, carol], 3, "after alice's update");

      // Carol updates too, so that our path secret comes from another leaf.
      const carolUpdate = await carol.update(config);
      await deliverCommit(carolUpdate.commit, [alice, us]);
      await assertAgree([alice, us, carol], 4, "after carol's update");
      await assertDelivers(carol, [alice, us], "from carol");

      // Alice removes Carol.
      const removal = await alice.remove(alice.leafOf("carol"), config);
      await deliverCommit(removal.commit, [us]);
      await assertAgree([alice, us], 5, "after carol's removal");
      await assertDelivers(us, [alice], "carol is gone");
    } finally {
      await us.close();
    }
  });
}

test("peer commits a proposal by reference", { skip: driver.skip }, async () => {
  const alice = await TsPeer.create("alice");
  const carol = await TsPeer.create("carol");
  const us = new OurPeer(driver.found, "us");
  try {
    await alice.createGroup(utf8("t_by_reference"));
    const added = await alice.add([await us.keyPackage(), await carol.keyPackage()],
      { ratchetTree: true });
    await us.join(added.welcome);
    await carol.join(added.welcome);
    await assertAgree([alice, us, carol], 1, "after the joins");

    // Carol proposes to remove herself; Alice commits that proposal by
    // reference in a commit of her own.
    const proposal = await carol.propose(
      { proposalType: "remove", remove: { removed: carol.leafOf("carol") } });
    for (const member of [alice, us]) {
      assert.equal((await member.process(proposal)).kind, "handshake");
    }
    const commit = await alice.update({ publicMessage: true });
    await deliverCommit(commit.commit, [us]);
    await assertAgree([alice, us], 2, "after the proposal is committed");
    assert.equal(alice.leafOf("carol"), -1);
  } finally {
    await us.close();
  }
});

test("we commit adds and removes and the peer follows", { skip: driver.skip }, async () => {
  const alice = await TsPeer.create("alice");
  const dave = await TsPeer.create("dave");
  const us = new OurPeer(driver.found, "us");
  try {
    await alice.createGroup(utf8("t_we_commit"));
    const added = await alice.add([await us.keyPackage()], {});
    await us.join(added.welcome, added.ratchetTree);

    const addDave = await us.add(await dave.keyPackage());
    await deliverCommit(addDave.commit, [alice]);
    await dave.join(addDave.welcome);
    await assertAgree([alice, us, dave], 2, "after we add dave");
    await assertDelivers(dave, [alice, us], "hi from dave");

    const removeAlice = await us.remove(dave.leafOf("alice"));
    await deliverCommit(removeAlice.commit, [dave]);
    await assertAgree([us, dave], 3, "after we remove alice");
    await assertDelivers(us, [dave], "just us two");
  } finally {
    await us.close();
  }
});
