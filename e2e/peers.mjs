// Starts the sshd peers of tests/peers through build/e2e/tv-e2e-peers and writes the
// ~/.ssh fixture of a temporary HOME that points at them.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { ROOT } from "./webdriver.mjs";

const LAUNCHER = process.env.TV_E2E_PEERS ?? join(ROOT, "build/e2e/tv-e2e-peers");

export async function startPeers() {
  const child = spawn(LAUNCHER, [], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout });
    rl.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`peer launcher exited with ${code}`)));
    child.once("error", reject);
  });
  const info = JSON.parse(line);
  if (!info.ok) throw new Error(`peers did not start: ${info.why}`);
  return {
    info,
    stop: () => new Promise((r) => {
      if (child.exitCode !== null) return r();
      child.once("exit", r);
      child.stdin.end();
    }),
  };
}

// Hosts of the flows: a password user on the main sshd (twice, so a second alias makes a
// second connection), the other sshd whose key the user's known_hosts records differently,
// a host behind a jump host, and an alias with markup in it.
export const MARKUP_ALIAS = "<b>bold</b>";

// `keysFor` names hosts that offer the server a key it refuses before the password is asked for.
export function writeSshFixture(home, info, { keysFor = [] } = {}) {
  const ssh = join(home, ".ssh");
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  const block = (alias, port, user) => `Host ${alias}\n  HostName 127.0.0.1\n  Port ${port}\n  User ${user}\n`
    + (keysFor.includes(alias) ? `  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n\n` : "  PubkeyAuthentication no\n\n");
  writeFileSync(join(ssh, "config"),
    block("pw-host", info.mainPort, info.pwUser)
    + block("pw-again", info.mainPort, info.pwUser)
    + block("changed-host", info.otherPort, info.pwUser)
    + `Host behind\n  HostName 10.9.8.7\n  ProxyJump pw-host\n\n`
    + `Host ${MARKUP_ALIAS}\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n`, { mode: 0o600 });
  // The other sshd's port recorded with the main sshd's key: its real key is then a changed one.
  writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.otherPort} ${info.mainHostKey}\n`, { mode: 0o600 });
}

// The fake account service of tests/peers, as a program of its own, and the stand-in browser
// that follows the sign-in's authorize page to the program's loopback listener.
const FAKE_ACCOUNT = process.env.TV_FAKE_ACCOUNT ?? join(ROOT, "build/tests/peers/tv-fake-account");
export const TEST_BROWSER = process.env.TV_TEST_BROWSER ?? join(ROOT, "build/tests/peers/tv-test-browser");

// `args` are its switches ("--page-size", "2", …); `control` sends one control command on its
// standard input (see tests/peers/fake_account/fake_account_main.cpp) and resolves once the fake
// has carried it out.
export async function startFakeAccount({ args = [] } = {}) {
  const child = spawn(FAKE_ACCOUNT, args, { stdio: ["pipe", "pipe", "inherit"] });
  const answers = [];
  let waiting = null;
  let gone = null;
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (!waiting) return answers.push(line);
    const w = waiting;
    waiting = null;
    w.resolve(line);
  });
  const end = (error) => {
    gone = error;
    waiting?.reject(error);
    waiting = null;
  };
  child.once("exit", (code) => end(new Error(`fake account service exited with ${code}`)));
  child.once("error", end);
  const nextLine = () => new Promise((resolve, reject) => {
    if (answers.length > 0) return resolve(answers.shift());
    if (gone) return reject(gone);
    waiting = { resolve, reject };
  });
  const started = nextLine();
  const info = JSON.parse(await started);
  if (!info.ok) throw new Error("the fake account service did not start");
  // One command at a time: each answer line belongs to the command before it.
  let queue = Promise.resolve();
  return {
    url: info.url,
    control: (command) => {
      const run = queue.then(async () => {
        child.stdin.write(`${command}\n`);
        const answer = JSON.parse(await nextLine());
        if (!answer.ok) throw new Error(`the fake account service did not take "${command}"`);
      });
      queue = run.catch(() => {});
      return run;
    },
    stop: () => new Promise((r) => {
      if (child.exitCode !== null) return r();
      child.once("exit", r);
      child.stdin.end();
    }),
  };
}

// account.json pointing the program at a server, before it starts.
export function writeAccountFile(home, server, deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e") {
  const dir = join(home, ".local/share/com.orvendale.tessivar");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dir, "account.json"), JSON.stringify({ version: 1, server, deviceId }), { mode: 0o600 });
}

// A tessivar-cmd child called a line at a time: `call` answers the reply to its call, `ok` the
// reply's value (an error reply fails the caller, naming `name`); every other line (a channel's
// message) goes to `onMessage`.
export class CmdLines {
  constructor(child, name, onMessage = () => {}) {
    this.child = child;
    this.name = name;
    this.next = 0;
    this.waiting = new Map();
    createInterface({ input: child.stdout, crlfDelay: Infinity }).on("line", (line) => {
      const m = JSON.parse(line);
      if (m.id !== undefined && this.waiting.has(m.id)) {
        this.waiting.get(m.id)(m);
        this.waiting.delete(m.id);
      } else {
        onMessage(m);
      }
    });
  }
  call(cmd, args = {}) {
    const id = ++this.next;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }
  async ok(cmd, args) {
    const r = await this.call(cmd, args);
    assert.ok(r.ok, `${cmd} on ${this.name}: ${JSON.stringify(r.error)}`);
    return r.value;
  }
}
