// Two computers, each a tessivar-cmd with a home of its own, on the fake account service (a
// program of its own), with automatic sync on as the program starts it. The second computer's
// program is held at one step of its work (the hold points of test builds, TV_HOLD_AT) and
// SIGKILLed there, at every step of a pass in turn; then both computers change other places of
// ~/.ssh/config and its include. Both converge, with every line there and nothing in conflict.
// The two sign in under different names of the loopback address, so that their sessions never
// share a keychain entry.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { ROOT, waitFor } from "./webdriver.mjs";
import { CmdLines, startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";

const CMD = process.env.TV_TESSIVAR_CMD ?? join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");
const PASSWORD = "violet-harbor-engine-47-quartz";
const STEPS = ["scan", "journal:1", "write:1", "written:1", "journal:2", "write:2", "written:2", "journal:3",
  "upload:1", "uploaded:1", "journal:4", "save:1", "saved:1"];

let fake;
let a;
let b;

class Computer {
  constructor(name, server, deviceId) {
    this.name = name;
    this.home = mkdtempSync(join(tmpdir(), `tessivar-e2e-${name}-`));
    writeAccountFile(this.home, server, deviceId);
    mkdirSync(join(this.home, ".ssh"), { mode: 0o700 });
    this.held = join(this.home, "held");
  }
  // Starts its program; `holdAt` stops it there (until killed).
  start(holdAt = null) {
    rmSync(this.held, { force: true });
    const env = { ...process.env, HOME: this.home, XDG_DATA_HOME: join(this.home, ".local/share"), BROWSER: TEST_BROWSER };
    if (holdAt) Object.assign(env, { TV_HOLD_AT: holdAt, TV_HOLD_REPORT: this.held });
    this.child = spawn(CMD, [], { stdio: ["pipe", "pipe", "inherit"], env });
    this.exited = new Promise((r) => this.child.once("exit", r));
    this.lines = new CmdLines(this.child, this.name);
  }
  call(cmd, args = {}) {
    return this.lines.call(cmd, args);
  }
  ok(cmd, args) {
    return this.lines.ok(cmd, args);
  }
  async kill() {
    this.child.kill("SIGKILL");
    await this.exited;
  }
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      await this.exited;
    }
  }
  path(file) {
    return join(this.home, ".ssh", file);
  }
  read(file) {
    return existsSync(this.path(file)) ? readFileSync(this.path(file), "utf8") : "";
  }
  // Adds the line right after the first line (at the top) or before the last one.
  add(file, line, atTop) {
    const text = this.read(file);
    const at = atTop ? text.indexOf("\n") + 1 : text.lastIndexOf("\n", text.length - 2) + 1;
    writeFileSync(this.path(file), text.slice(0, at) + line + "\n" + text.slice(at), { mode: 0o600 });
  }
}

async function signIn(c) {
  await c.ok("account_login", { onEvent: { $channel: "login" } });
  await waitFor(async () => (await c.call("account_state")).value?.user != null, { what: `${c.name} signed in` });
}

async function conflicts(c) {
  const state = (await c.ok("sync_state"));
  return state.items.filter((i) => i.status === "conflict").map((i) => i.name);
}

before(async () => {
  fake = await startFakeAccount();
  const port = new URL(fake.url).port;
  a = new Computer("a", `http://127.0.0.1:${port}`, "0f8fad5b-d9cb-469f-a165-70867728950e");
  b = new Computer("b", `http://localhost:${port}`, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  a.start();
  b.start();
});
after(async () => {
  // Killed, not stopped: a program left holding at a point would never end.
  for (const c of [a, b]) {
    if (c && c.child.exitCode === null && c.child.signalCode === null) await c.kill();
    if (c) rmSync(c.home, { recursive: true, force: true });
  }
  await fake?.stop();
});

// Both computers signed in, A with the vault set up and both files synced, B unlocked with them.
let ready = null;
function setUpBoth() {
  ready ??= (async () => {
    writeFileSync(a.path("config"), "Include extra\nHost top\n  Port 1\nHost mid\n  Port 2\nHost bottom\n  Port 3\n", { mode: 0o600 });
    writeFileSync(a.path("extra"), "Host x1\n  Port 11\nHost x2\n  Port 12\n", { mode: 0o600 });
    await signIn(a);
    await a.ok("sync_setup", { password: PASSWORD });
    await a.ok("sync_now");
    await signIn(b);
    const unlock = await b.call("sync_unlock", { password: PASSWORD });
    assert.ok(unlock.ok, `unlock: ${JSON.stringify(unlock.error)}`);
    await b.ok("sync_now");
    assert.equal(b.read("extra"), a.read("extra"));
  })();
  return ready;
}

test("sync: a SIGKILL of the program at every step of a pass, then edits in other places on both computers, converge", async (t) => {
  if ((await a.call("sync_state"))?.ok === false) return t.skip("no sync engine in this build");
  await setUpBoth();
  const added = [];
  const add = (c, file, line, atTop) => {
    c.add(file, line, atTop);
    added.push(line);
  };
  for (const [n, step] of STEPS.entries()) {
    // A changes the top of both files; B, with its program down, the bottom of the config. B's
    // program starts, its first pass merges the config and receives the include, and it is
    // killed at the step.
    add(a, "config", `Host a-${n}-1`, true);
    add(a, "extra", `Host ax-${n}-1`, true);
    await a.ok("sync_now");
    await b.stop();
    add(b, "config", `Host b-${n}-1`, false);
    b.start(step);
    await waitFor(() => existsSync(b.held), { what: `${step} reached`, timeout: 90000 });
    assert.equal(readFileSync(b.held, "utf8").trim(), step.includes(":") ? step : `${step}:1`);
    await b.kill();
    b.start();
    add(a, "config", `Host a-${n}-2`, true);
    add(a, "extra", `Host ax-${n}-2`, true);
    add(b, "config", `Host b-${n}-2`, false);
    add(b, "extra", `Host bx-${n}-2`, false);
    for (let round = 0; round < 3; ++round) {
      await a.ok("sync_now");
      await b.ok("sync_now");
    }
    const on = (c) => c.read("config") + c.read("extra");
    assert.equal(on(b), on(a), `killed at ${step}: both computers hold the same files`);
    assert.deepEqual(added.filter((l) => !on(a).includes(`${l}\n`)), [], `killed at ${step}: nothing missing`);
    assert.deepEqual([...(await conflicts(a)), ...(await conflicts(b))], [], `killed at ${step}: no conflict`);
  }
});

// Random kills of either computer's program at a random point of its work (the Nth hold point
// it reaches, or wherever it is once it is idle) after the other computer sent an edit, each
// followed by an edit on the killed computer while its program is down. TV_SYNC_KILL_LOOPS, TV_SYNC_KILLS and TV_SYNC_KILL_SEED make the
// bigger run (e2e/run.sh sync-kills.test.mjs with them set).
test("sync: random SIGKILLs of both computers' programs during automatic sync lose no edit", async (t) => {
  if ((await a.call("sync_state"))?.ok === false) return t.skip("no sync engine in this build");
  await setUpBoth();
  const loops = Number(process.env.TV_SYNC_KILL_LOOPS ?? 1);
  const perLoop = Number(process.env.TV_SYNC_KILLS ?? 10);
  let seed = Number(process.env.TV_SYNC_KILL_SEED ?? 35);
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const added = [];
  let signIns = 0;
  const idle = async (c, since) => {
    const r = await c.call("sync_state");
    // Its start-up pass has ended (a pass ending in an error sets no time).
    if (r.ok && r.value.status !== "syncing" && ((r.value.lastSyncAt ?? 0) >= since || r.value.lastError !== null)) return true;
    if (r.ok && r.value.status === "signedOut") return true;
    throw new Error(`${c.name}: ${JSON.stringify(r.ok ? { status: r.value.status, lastSyncAt: r.value.lastSyncAt, since } : r.error)}`);
  };
  for (let loop = 0; loop < loops; ++loop) {
    let missing = 0;
    for (let kill = 0; kill < perLoop; ++kill) {
      const c = random(2) === 0 ? a : b;
      // The other computer's edit reaches the service first, so that the pass killed has
      // something to write.
      const other = c === a ? b : a;
      const first = `Host ${other.name}-${loop}-${kill}-first`;
      other.add(random(2) === 0 ? "extra" : "config", first, other === a);
      added.push(first);
      await other.ok("sync_now");
      await c.stop();
      const since = Date.now();
      c.start(String(1 + random(12)));
      await waitFor(async () => existsSync(c.held) || (await idle(c, since)), { what: `${c.name} held or idle`, timeout: 90000 });
      if (!existsSync(c.held) && (await c.ok("sync_state")).status === "signedOut") {
        // A kill while the program renewed its session can cost the sign-in (the account's
        // affair, not the sync's): the user signs in again and sync goes on.
        ++signIns;
        await signIn(c);
        const unlocked = await c.call("sync_unlock", { password: PASSWORD });
        assert.ok(unlocked.ok || /unlocked/i.test(String(unlocked.error)), `unlock: ${JSON.stringify(unlocked.error)}`);
      }
      await c.kill();
      const line = `Host ${c.name}-${loop}-${kill}`;
      c.add(kill % 3 === 2 ? "extra" : "config", line, c === a);
      added.push(line);
      c.start();
    }
    for (let round = 0; round < 3; ++round) {
      await a.ok("sync_now");
      await b.ok("sync_now");
    }
    const on = (c) => c.read("config") + c.read("extra");
    missing = added.filter((l) => !on(a).includes(`${l}\n`)).length;
    const inConflict = [...(await conflicts(a)), ...(await conflicts(b))];
    console.log(`loop ${loop + 1}: ${perLoop} kills, ${added.length} edits, ${missing} missing, ${inConflict.length} in conflict, ${signIns} sign-ins lost so far`);
    assert.equal(on(b), on(a), `loop ${loop + 1}: both computers hold the same files`);
    assert.equal(missing, 0, `loop ${loop + 1}: edits missing`);
    assert.deepEqual(inConflict, [], `loop ${loop + 1}: no conflict`);
  }
});
