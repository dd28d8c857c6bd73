// Builds passive-client test cases (the format of the MLS working group's
// passive-client vectors) with ts-mls: a passive member joins from a Welcome
// and then only follows the commits of the others.
import * as mls from "ts-mls";
import { randomBytes } from "node:crypto";
import { TsPeer, toHex, utf8 } from "./ts_peer.mjs";

async function epochAuthenticator(peer) {
  return (await peer.summary()).epochAuthenticator;
}

// One case. `ratchetTree`: whether the Welcome carries the tree;
// `publicMessage`: how the commits travel; `psk`: whether one epoch
// injects an external PSK.
export async function buildPassiveCase({ ratchetTree, publicMessage, psk }) {
  const alice = await TsPeer.create("alice");
  const bob = await TsPeer.create("bob");
  const passive = await TsPeer.create("passive");
  const pskId = utf8("external psk");
  const pskValue = new Uint8Array(randomBytes(32));
  if (psk) {
    for (const p of [alice, bob, passive]) p.externalPsks[mls.bytesToBase64(pskId)] = pskValue;
  }
  const options = { ratchetTree, publicMessage };

  await alice.createGroup(utf8("passive client group"));
  const addBob = await alice.add([await bob.keyPackage()], options);
  await bob.join(addBob.welcome, addBob.ratchetTree);

  const keyPackage = await passive.keyPackage();
  const kp = passive.lastKeyPackage;
  const addPassive = await alice.add([keyPackage], options);
  await bob.process(addPassive.commit);
  await passive.join(addPassive.welcome, ratchetTree ? undefined : addPassive.ratchetTree);

  const testCase = {
    cipher_suite: 1,
    external_psks: psk ? [{ psk_id: toHex(pskId), psk: toHex(pskValue) }] : [],
    key_package: passive.keyPackageMessage(keyPackage),
    // ts-mls keeps the Ed25519 key as PKCS#8; the vectors carry the seed.
    signature_priv: toHex(kp.privatePackage.signaturePrivateKey.slice(-32)),
    encryption_priv: toHex(kp.privatePackage.hpkePrivateKey),
    init_priv: toHex(kp.privatePackage.initPrivateKey),
    welcome: addPassive.welcome,
    ratchet_tree: ratchetTree ? null : addPassive.ratchetTree,
    initial_epoch_authenticator: await epochAuthenticator(passive),
    epochs: [],
  };
  const members = [alice, bob, passive];
  const record = async (committer, proposals, commit) => {
    for (const m of members) if (m !== committer) await m.process(commit);
    testCase.epochs.push({ proposals, commit, epoch_authenticator: await epochAuthenticator(passive) });
  };

  // Bob updates with a path.
  await record(bob, [], (await bob.update(options)).commit);
  // Alice adds Carol without a path; Carol never speaks.
  const carol = await TsPeer.create("carol");
  await record(alice, [], (await alice.add([await carol.keyPackage()], options)).commit);
  // Bob proposes Carol's removal, Alice commits it by reference.
  const proposal = await bob.propose(
    { proposalType: "remove", remove: { removed: alice.leafOf("carol") } }, { publicMessage });
  for (const m of [alice, passive]) await m.process(proposal);
  await record(alice, [proposal], (await alice.update(options)).commit);
  if (psk) {
    const pskProposal = {
      proposalType: "psk",
      psk: { preSharedKeyId: { psktype: "external", pskId, pskNonce: new Uint8Array(randomBytes(32)) } },
    };
    await record(bob, [], (await bob.commit([pskProposal], options)).commit);
  }
  // Alice removes Bob.
  await record(alice, [], (await alice.remove(alice.leafOf("bob"), options)).commit);
  return testCase;
}

// A handful of cases covering both tree placements and both wire formats.
export async function buildPassiveCases() {
  const cases = [];
  for (const ratchetTree of [true, false]) {
    for (const publicMessage of [false, true]) {
      cases.push(await buildPassiveCase({ ratchetTree, publicMessage, psk: publicMessage }));
    }
  }
  return cases;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  process.stdout.write(JSON.stringify(await buildPassiveCases(), null, 2) + "\n");
}
