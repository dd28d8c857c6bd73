// A group member played by our library, through the JSON-lines driver
// program `mls-interop-driver` (built from mls/tools). One driver process is
// one client; every request gets exactly one response line.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { launch } from "../e2e/lib/process.mjs";

// Where a built tool is: QUV_<NAME> names it directly, else it is looked for
// under QUV_BINARY_DIR. Returns undefined when it is not there.
export function findTool(name) {
  const envName = "QUV_" + name.toUpperCase().replaceAll("-", "_");
  const direct = process.env[envName];
  if (direct) return direct;
  const binaryDir = process.env.QUV_BINARY_DIR;
  if (binaryDir) {
    const candidate = path.join(binaryDir, "mls", "tools", name);
    if (existsSync(candidate)) return candidate;
  }
  return undefined;
}

// The test options for node:test: a missing tool skips the test outside CI
// and fails it in CI.
export function toolOrSkip(name) {
  const found = findTool(name);
  if (found) return { found, skip: false };
  const reason = `${name} not found (set QUV_BINARY_DIR or QUV_${name.toUpperCase().replaceAll("-", "_")})`;
  if (process.env.CI === "true") throw new Error(reason);
  return { found: undefined, skip: reason };
}

export class OurPeer {
  constructor(driverPath, name) {
    this.name = name;
    const l = launch(driverPath);
    this.child = spawn(l.command, l.args, { env: l.env, stdio: ["pipe", "pipe", "inherit"] });
    this.lines = readline.createInterface({ input: this.child.stdout });
    this.waiting = [];
    this.nextId = 1;
    this.lines.on("line", (line) => {
      const waiter = this.waiting.shift();
      if (waiter) waiter(line);
    });
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
  }

  // Sends one request and resolves with the response object. A response
  // with ok=false rejects with the driver's error text.
  call(op, args = {}) {
    const id = this.nextId++;
    const request = JSON.stringify({ id, op, ...args });
    return new Promise((resolve, reject) => {
      this.waiting.push((line) => {
        let response;
        try {
          response = JSON.parse(line);
        } catch {
          reject(new Error(`driver wrote a non-JSON line: ${line}`));
          return;
        }
        if (response.id !== id) reject(new Error(`response for ${response.id}, expected ${id}`));
        else if (!response.ok) reject(new Error(`${op}: ${response.error}`));
        else resolve(response);
      });
      this.child.stdin.write(request + "\n");
    });
  }

  async keyPackage() {
    return (await this.call("key_package", { identity: this.name })).key_package;
  }

  createGroup(groupIdHex, { ratchetTree = true } = {}) {
    return this.call("create_group", {
      group_id: groupIdHex, identity: this.name, ratchet_tree_extension: ratchetTree });
  }

  // Adds one member; the driver merges its own commit at once.
  add(keyPackageHex) {
    return this.call("add", { key_package: keyPackageHex });
  }

  remove(leafIndex) {
    return this.call("remove", { leaf_index: leafIndex });
  }

  join(welcomeHex, ratchetTreeHex) {
    return this.call("join", { welcome: welcomeHex, ratchet_tree: ratchetTreeHex ?? "" });
  }

  async seal(text) {
    const hex = Buffer.from(text, "utf8").toString("hex");
    return (await this.call("seal", { plaintext: hex })).message;
  }

  // Processes one message (a commit is merged at once); returns
  // { kind, text? } like TsPeer.process.
  async process(hex) {
    const r = await this.call("process", { message: hex });
    if (r.kind === "application") {
      return { kind: "application", text: Buffer.from(r.plaintext, "hex").toString("utf8") };
    }
    return { kind: "handshake", detail: r.kind };
  }

  async summary() {
    const r = await this.call("state");
    return { epoch: r.epoch, epochAuthenticator: r.epoch_authenticator, treeHash: r.tree_hash };
  }

  async ratchetTree() {
    return (await this.call("export_tree")).ratchet_tree;
  }

  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}
