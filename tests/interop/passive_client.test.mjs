// The vector verifier follows passive-client cases that ts-mls builds, and
// reports a case whose epoch authenticator was altered as a failure.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { buildPassiveCases } from "./passive_cases.mjs";
import { toolOrSkip } from "./our_peer.mjs";
import { launch } from "../e2e/lib/process.mjs";

const verifier = toolOrSkip("mls-vectors");

function runVerifier(cases, name) {
  const dir = mkdtempSync(path.join(tmpdir(), "passive-"));
  try {
    // The verifier picks the kind from the file name, as upstream names it.
    const file = path.join(dir, name);
    writeFileSync(file, JSON.stringify(cases));
    const l = launch(verifier.found, [file]);
    return spawnSync(l.command, l.args, { env: l.env, encoding: "utf8" });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("passive-client cases from ts-mls", { skip: verifier.skip }, async () => {
  const cases = await buildPassiveCases();
  const good = runVerifier(cases, "passive-client-handling-commit.json");
  assert.equal(good.status, 0, good.stdout + good.stderr);
  assert.equal((good.stdout.match(/^ok/gm) ?? []).length, cases.length, good.stdout);

  const tampered = structuredClone(cases);
  const epochs = tampered[1].epochs;
  const last = epochs[epochs.length - 1];
  last.epoch_authenticator = last.epoch_authenticator.replace(/^../, (b) =>
    ((parseInt(b, 16) ^ 1).toString(16)).padStart(2, "0"));
  const bad = runVerifier(tampered, "passive-client-welcome.json");
  assert.notEqual(bad.status, 0);
  assert.match(bad.stdout, /^FAIL/m);
});
