// A group member played by ts-mls, with every byte string in and out as hex.
// Each method works on the peer's own state and keeps the next state, the
// way an application on top of ts-mls would.
import * as mls from "ts-mls";
import { treeHashRoot } from "ts-mls/treeHash.js";
import { encodeRatchetTree, decodeRatchetTree } from "ts-mls/ratchetTree.js";
import { encodeKeyPackage, decodeKeyPackage } from "ts-mls/keyPackage.js";

export const kSuiteName = "MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519";

let implPromise;
async function suite() {
  implPromise ??= mls.getCiphersuiteImpl(mls.getCiphersuiteFromName(kSuiteName));
  return implPromise;
}

export const toHex = (bytes) => Buffer.from(bytes).toString("hex");
export const fromHex = (hex) => new Uint8Array(Buffer.from(hex, "hex"));
export const utf8 = (text) => new TextEncoder().encode(text);

function wrap(wireformat, member, value) {
  return toHex(mls.encodeMlsMessage({ version: "mls10", wireformat, [member]: value }));
}

function decodeMessage(hex) {
  const decoded = mls.decodeMlsMessage(fromHex(hex), 0);
  if (!decoded) throw new Error("ts-mls could not decode the message");
  return decoded[0];
}

export class TsPeer {
  constructor(name, impl) {
    this.name = name;
    this.impl = impl;
    this.state = undefined;
    this.pending = new Map(); // KeyPackageRef hex -> { publicPackage, privatePackage }
    this.externalPsks = {};
  }

  static async create(name) {
    return new TsPeer(name, await suite());
  }

  credential() {
    return { credentialType: "basic", identity: utf8(this.name) };
  }

  // A fresh KeyPackage, bare (not inside an MLSMessage), as hex.
  async keyPackage() {
    const kp = await mls.generateKeyPackage(
      this.credential(), mls.defaultCapabilities(), mls.defaultLifetime, [], this.impl);
    const hex = toHex(encodeKeyPackage(kp.publicPackage));
    this.pending.set(hex, kp);
    this.lastKeyPackage = kp;
    return hex;
  }

  // The same KeyPackage wrapped in an MLSMessage.
  keyPackageMessage(hex) {
    return wrap("mls_key_package", "keyPackage", this.pending.get(hex).publicPackage);
  }

  async createGroup(groupId) {
    const kp = await mls.generateKeyPackage(
      this.credential(), mls.defaultCapabilities(), mls.defaultLifetime, [], this.impl);
    this.state = await mls.createGroup(groupId, kp.publicPackage, kp.privatePackage, [], this.impl);
  }

  // Commits the given proposals. Options: publicMessage (default: ts-mls's
  // own choice, a PrivateMessage), ratchetTree (put the tree into the
  // Welcome's GroupInfo).
  async commit(proposals, { publicMessage = false, ratchetTree = false } = {}) {
    const result = await mls.createCommit(
      { state: this.state, cipherSuite: this.impl, pskIndex: this.pskIndex() },
      { extraProposals: proposals, wireAsPublicMessage: publicMessage,
        ratchetTreeExtension: ratchetTree });
    // The tree a joiner needs is the one of the new epoch.
    this.state = result.newState;
    return {
      commit: toHex(mls.encodeMlsMessage(result.commit)),
      welcome: result.welcome ? wrap("mls_welcome", "welcome", result.welcome) : undefined,
      ratchetTree: toHex(encodeRatchetTree(this.state.ratchetTree)),
    };
  }

  async add(keyPackageHexes, options) {
    const proposals = keyPackageHexes.map((hex) => {
      const decoded = decodeKeyPackage(fromHex(hex), 0);
      if (!decoded) throw new Error("bad key package");
      return { proposalType: "add", add: { keyPackage: decoded[0] } };
    });
    return this.commit(proposals, options);
  }

  async remove(leafIndex, options) {
    return this.commit([{ proposalType: "remove", remove: { removed: leafIndex } }], options);
  }

  // An empty Commit, which always carries a path: the committer's update.
  async update(options) {
    return this.commit([], options);
  }

  // A standalone proposal, to be committed by reference later.
  async propose(proposal, { publicMessage = true } = {}) {
    const result = await mls.createProposal(this.state, publicMessage, proposal, this.impl);
    this.state = result.newState;
    return toHex(mls.encodeMlsMessage(result.message));
  }

  async join(welcomeHex, ratchetTreeHex) {
    const message = decodeMessage(welcomeHex);
    if (message.wireformat !== "mls_welcome") throw new Error("not a welcome");
    let tree;
    if (ratchetTreeHex) {
      const decoded = decodeRatchetTree(fromHex(ratchetTreeHex), 0);
      if (!decoded) throw new Error("bad ratchet tree");
      tree = decoded[0];
    }
    for (const kp of this.pending.values()) {
      try {
        this.state = await mls.joinGroup(
          message.welcome, kp.publicPackage, kp.privatePackage, this.pskIndex(), this.impl, tree);
        return;
      } catch (e) {
        this.lastJoinError = e;
      }
    }
    throw this.lastJoinError ?? new Error("no key package fits the welcome");
  }

  async seal(text) {
    const result = await mls.createApplicationMessage(this.state, utf8(text), this.impl);
    this.state = result.newState;
    return wrap("mls_private_message", "privateMessage", result.privateMessage);
  }

  // Processes one message; returns { kind, text? }.
  async process(hex) {
    const message = decodeMessage(hex);
    const result = await mls.processMessage(
      message, this.state, this.pskIndex(), mls.acceptAll, this.impl);
    this.state = result.newState;
    if (result.kind === "applicationMessage") {
      return { kind: "application", text: new TextDecoder().decode(result.message) };
    }
    return { kind: "handshake" };
  }

  pskIndex() {
    return mls.makePskIndex(this.state, this.externalPsks);
  }

  async summary() {
    return {
      epoch: Number(this.state.groupContext.epoch),
      epochAuthenticator: toHex(this.state.keySchedule.epochAuthenticator),
      treeHash: toHex(await treeHashRoot(this.state.ratchetTree, this.impl.hash)),
    };
  }

  ratchetTree() {
    return toHex(encodeRatchetTree(this.state.ratchetTree));
  }

  // Leaf index of the member with this identity, or -1.
  leafOf(name) {
    const tree = this.state.ratchetTree;
    for (let i = 0; i < tree.length; i += 2) {
      const node = tree[i];
      if (node?.nodeType === "leaf" &&
          new TextDecoder().decode(node.leaf.credential.identity) === name) {
        return i / 2;
      }
    }
    return -1;
  }
}
