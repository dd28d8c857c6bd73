// We create the group and add ts-mls peers; the peers join from our Welcome
// and follow our commits, and we follow theirs.
import { test } from "node:test";
import { TsPeer, toHex, utf8 } from "./ts_peer.mjs";
import { OurPeer, toolOrSkip } from "./our_peer.mjs";
import { assertAgree, assertDelivers, deliverCommit } from "./agree.mjs";

const driver = toolOrSkip("mls-interop-driver");

for (const ratchetTree of [true, false]) {
  test(`we create, peers join (tree in welcome: ${ratchetTree})`, { skip: driver.skip }, async () => {
    const bob = await TsPeer.create("bob");
    const carol = await TsPeer.create("carol");
    const us = new OurPeer(driver.found, "us");
    try {
      await us.createGroup(toHex(utf8("t_we_create")), { ratchetTree });
      await assertAgree([us], 0, "after creation");

      const addBob = await us.add(await bob.keyPackage());
      await bob.join(addBob.welcome, ratchetTree ? undefined : await us.ratchetTree());
      await assertAgree([us, bob], 1, "after bob joins");
      await assertDelivers(us, [bob], "hello bob");
      await assertDelivers(bob, [us], "hello us");

      const addCarol = await us.add(await carol.keyPackage());
      await deliverCommit(addCarol.commit, [bob]);
      await carol.join(addCarol.welcome, ratchetTree ? undefined : await us.ratchetTree());
      await assertAgree([us, bob, carol], 2, "after carol joins");

      // The peers commit with paths, as PrivateMessage and as PublicMessage.
      const bobUpdate = await bob.update({});
      await deliverCommit(bobUpdate.commit, [us, carol]);
      await assertAgree([us, bob, carol], 3, "after bob's private update");
      const carolUpdate = await carol.update({ publicMessage: true });
      await deliverCommit(carolUpdate.commit, [us, bob]);
      await assertAgree([us, bob, carol], 4, "after carol's public update");
      await assertDelivers(carol, [us, bob], "carol speaks");

      const removeBob = await us.remove(carol.leafOf("bob"));
      await deliverCommit(removeBob.commit, [carol]);
      await assertAgree([us, carol], 5, "after bob's removal");
      await assertDelivers(us, [carol], "bob is gone");
      await assertDelivers(carol, [us], "indeed");
    } finally {
      await us.close();
    }
  });
}
