// Shared checks for the interop tests.
import assert from "node:assert/strict";

// Every member must report the same epoch, epoch authenticator and tree
// hash; `epoch` is the epoch they must all be at.
export async function assertAgree(members, epoch, step) {
  const summaries = await Promise.all(members.map((m) => m.summary()));
  for (let i = 0; i < members.length; i++) {
    assert.equal(summaries[i].epoch, epoch, `${step}: epoch of ${members[i].name}`);
    assert.deepEqual(summaries[i], summaries[0],
      `${step}: ${members[i].name} disagrees with ${members[0].name}`);
  }
}

// `sender` seals a text and every receiver opens it.
export async function assertDelivers(sender, receivers, text) {
  const message = await sender.seal(text);
  for (const r of receivers) {
    assert.deepEqual(await r.process(message), { kind: "application", text },
      `${sender.name} -> ${r.name}`);
  }
}

// Hands a commit to every member except its sender.
export async function deliverCommit(commit, receivers) {
  for (const r of receivers) {
    assert.equal((await r.process(commit)).kind, "handshake", `commit to ${r.name}`);
  }
}
