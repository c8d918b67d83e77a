// A terminal flood, run by hand (see README.md): a remote command prints 1 GiB (TV_FLOOD_MIB)
// of text into a terminal of the test sshd.
//   1. Through tessivar-cmd, the back end without a window, its output read as fast as it
//      comes: throughput beside `ssh -tt` running the same command in the same PTY mode, and
//      the resident memory of tessivar-cmd before, at the peak of and after the flood.
//   2. In the real window (WebKitWebDriver, Xvfb): the resident memory of the program and of
//      its web process before, at the peak of and after the flood, the rate the page drew, and
//      beside it the same emulator in the same page fed the same bytes from memory. The flood
//      runs twice in the same terminal: the first fills a fresh terminal's scrollback, the
//      second shows what a used one grows by. The reference runs after both floods, and
//      each flood prints its ratio to it and its rate over its first 2 s apart from the rest (a
//      fresh page compiles the emulator's code during the first flood's first seconds). Then a
//      fresh window's emulator is fed the first flood's bytes from memory: what the emulator
//      itself grows by, beside the first flood's growth.
// TV_FLOOD_PARTS=cmd or =window runs one of the two. Prints figures; asserts nothing.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { Driver, ROOT, waitFor, waitForPage } from "../e2e/webdriver.mjs";
import { startPeers } from "../e2e/peers.mjs";

const MIB = 1 << 20;
const TOTAL = Number(process.env.TV_FLOOD_MIB ?? 1024) * MIB;
const PARTS = (process.env.TV_FLOOD_PARTS ?? "cmd,window").split(",");
const CMD = process.env.TESSIVAR_CMD ?? join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");
const LINE = "The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz";
// The marker is typed as an expression so the echo of the command line does not show it.
const FLOOD = `yes '${LINE}' | head -c ${TOTAL}; echo; echo FLOOD-$((40+2))`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EARLY_SECS = 2;

// A flood's rate over its first seconds and over the rest.
function earlyRates({ early, parsed, secs }) {
  if (!early || early.secs >= secs) return "not measured (the flood was shorter)";
  const rest = (parsed - early.parsed) / MIB / (secs - early.secs);
  return `${(early.parsed / MIB / early.secs).toFixed(1)} MiB/s, the rest ${rest.toFixed(1)} MiB/s`;
}

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The process and its descendants, by command name.
function tree(root) {
  const parent = new Map();
  const comm = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      comm.set(Number(name), stat.slice(stat.indexOf("(") + 1, close));
      parent.set(Number(name), Number(stat.slice(close + 2).split(" ")[1]));
    } catch {}
  }
  const out = [];
  for (const [pid] of comm) {
    for (let p = pid; p; p = parent.get(p)) {
      if (p === root) {
        out.push({ pid, comm: comm.get(pid) });
        break;
      }
    }
  }
  return out;
}

// Samples the resident memory of some processes until stopped; before/peak/after per name.
class Sampler {
  constructor(procs) {
    this.procs = procs;
    this.peak = new Map();
    this.timer = null;
  }
  now() {
    const m = new Map();
    for (const { pid, comm } of this.procs) m.set(comm, (m.get(comm) ?? 0) + rssKiB(pid));
    m.set("total", [...m.values()].reduce((a, b) => a + b, 0));
    return m;
  }
  start() {
    this.timer = setInterval(() => {
      for (const [k, v] of this.now()) this.peak.set(k, Math.max(this.peak.get(k) ?? 0, v));
    }, 50);
  }
  stop() {
    clearInterval(this.timer);
  }
}

const mib = (kib) => (kib / 1024).toFixed(0);
function report(title, before, sampler, after) {
  for (const [k, b] of before) {
    const p = Math.max(sampler.peak.get(k) ?? 0, b);
    console.log(`${title} RSS ${k}: before ${mib(b)} MiB, peak ${mib(p)} MiB, after ${mib(after.get(k))} MiB; peak - before ${mib(p - b)} MiB`);
  }
}

function home(info) {
  const h = mkdtempSync(join(tmpdir(), "tv-flood-"));
  const ssh = join(h, ".ssh");
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  mkdirSync(join(h, ".local/share"), { recursive: true });
  writeFileSync(join(ssh, "config"),
    `Host bench\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n  UserKnownHostsFile ${join(ssh, "known_hosts")}\n  BatchMode yes\n`, { mode: 0o600 });
  writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`, { mode: 0o600 });
  return h;
}

async function throughCmd(info) {
  const h = home(info);
  const child = spawn(CMD, [], { env: { ...process.env, HOME: h, XDG_DATA_HOME: join(h, ".local/share"), SSH_AUTH_SOCK: "" }, stdio: ["pipe", "pipe", "inherit"] });
  const answers = new Map();
  let bytes = 0;
  let exited = false;
  const rl = createInterface({ input: child.stdout, crlfDelay: Infinity });
  rl.on("line", (line) => {
    const at = line.indexOf('"bytes":"');
    if (at >= 0) {
      // Decoded size from the base64 text: no need to decode it.
      const end = line.indexOf('"', at + 9);
      const b64 = end - at - 9;
      const pad = line[end - 1] === "=" ? (line[end - 2] === "=" ? 2 : 1) : 0;
      bytes += (b64 / 4) * 3 - pad;
      return;
    }
    const j = JSON.parse(line);
    if (j.id !== undefined) answers.get(j.id)?.(j);
    if (j.message?.type === "exit") exited = true;
  });
  let nextId = 1;
  const call = (cmd, args) => new Promise((resolve) => {
    const id = nextId++;
    answers.set(id, resolve);
    child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
  });
  const c = await call("ssh_connect", { alias: "bench", onEvent: { $channel: "ev" } });
  if (!c.ok) throw new Error(`connect failed: ${JSON.stringify(c.error)}`);
  const t = await call("ssh_terminal_open", { sessionId: c.value.sessionId, cols: 80, rows: 24, onOutput: { $channel: "out" } });
  if (!t.ok) throw new Error(`terminal failed: ${JSON.stringify(t.error)}`);
  await call("ssh_terminal_write", { id: t.value, data: "stty raw -echo\n" });
  await sleep(1000);
  const sampler = new Sampler([{ pid: child.pid, comm: "tessivar-cmd" }]);
  const before = sampler.now();
  sampler.start();
  const start = bytes;
  const t0 = performance.now();
  await call("ssh_terminal_write", { id: t.value, data: `stty raw -echo; ${FLOOD}; exit\n` });
  await waitFor(() => exited, { timeout: 1800000, interval: 5, what: "the end of the flood" });
  const secs = (performance.now() - t0) / 1000;
  const got = bytes - start;
  await sleep(3000);
  sampler.stop();
  const after = sampler.now();
  child.stdin.end();
  await new Promise((r) => child.once("exit", r));

  const s0 = performance.now();
  spawnSync("sh", ["-c", `ssh -tt -F ${join(h, ".ssh/config")} bench "stty raw -echo; ${FLOOD.replaceAll('"', '\\"').replaceAll("$", "\\$")}" >/dev/null`]);
  const sshSecs = (performance.now() - s0) / 1000;
  rmSync(h, { recursive: true, force: true });
  const ours = got / MIB / secs;
  const theirs = TOTAL / MIB / sshSecs;
  console.log(`tessivar-cmd: ${(got / MIB).toFixed(0)} MiB in ${secs.toFixed(2)} s = ${ours.toFixed(1)} MiB/s; ssh -tt same PTY mode ${theirs.toFixed(1)} MiB/s; ratio ${(ours / theirs).toFixed(2)}`);
  report("tessivar-cmd", before, sampler, after);
}

// A window of the program with a terminal on the test sshd open and cleared, and the
// program's processes (sampled for memory).
async function openWindow(info) {
  const drv = await Driver.start({
    prepare(h) {
      const ssh = join(h, ".ssh");
      mkdirSync(ssh, { recursive: true, mode: 0o700 });
      writeFileSync(join(ssh, "config"),
        `Host bench\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n`, { mode: 0o600 });
      writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`, { mode: 0o600 });
    },
  });
  try {
    await drv.newSession();
    await waitForPage(drv);
    await drv.cmd("POST", "/timeouts", { script: 600000 });
    const opened = await drv.executeAsync("const done = arguments[arguments.length - 1]; window.__tvProbe.openTerminal('bench').then(done);");
    if (!opened.ok) throw new Error(`connect failed: ${JSON.stringify(opened.error)}`);
    const key = opened.value;
    const stats = () => drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [key]);
    await waitFor(async () => (await stats())?.state === "open", { what: "the terminal" });
    const say = (text) => drv.execute("return window.__tvProbe.type(arguments[0], arguments[1])", [key, text]);
    const shows = (re) => drv.execute("return window.__tvProbe.terminalText(arguments[0], 5)", [key]).then((t) => re.test(t ?? ""));
    await say("clear\r");
    await sleep(3000);
    return { drv, stats, say, shows, procs: tree(drv.programPid()) };
  } catch (e) {
    await drv.stop();
    throw e;
  }
}

// The emulator fed `bytes` from memory in the page, with the memory of the program's processes
// sampled meanwhile.
async function fromMemory(drv, procs, bytes) {
  const sampler = new Sampler(procs);
  const before = sampler.now();
  sampler.start();
  const local = await drv.executeAsync(
    "const [total, chunk, done] = arguments; window.__tvProbe.renderFromMemory(total, chunk).then(done);", [bytes, 32 * 1024]);
  sampler.stop();
  return { rate: local.bytes / MIB / (local.ms / 1000), secs: local.ms / 1000, before, sampler, after: sampler.now() };
}

const growth = (m, comm) => ((m.sampler.peak.get(comm) ?? 0) - (m.before.get(comm) ?? 0)) / 1024;

async function inWindow(info) {
  const { drv, stats, say, shows, procs } = await openWindow(info);
  let first;
  try {
    // One flood, with the memory of the program's processes sampled from before it until 5 s
    // after its end marker shows (the `n` in the marker's sum tells the floods apart).
    const floodOnce = async (n) => {
      const sampler = new Sampler(procs);
      const before = sampler.now();
      sampler.start();
      const start = (await stats()).parsed;
      const t0 = performance.now();
      // What the first seconds drew, apart from the rest (see the head of this file).
      let early = null;
      const earlyTimer = setTimeout(() => {
        stats().then((s) => { early = { parsed: s.parsed - start, secs: (performance.now() - t0) / 1000 }; }, () => {});
      }, EARLY_SECS * 1000);
      await say(`${FLOOD.replace("40+2", `40+${n}`)}\r`);
      // Looked for five times a second: once a second made every drawn rate a whole second off by
      // up to 5% (a 20 s flood read as 24.1 or 28.1 MiB/s and nothing between).
      const marker = new RegExp(`FLOOD-${40 + n}`);
      await waitFor(() => shows(marker), { timeout: 3600000, interval: 200, what: "the end of the flood" });
      const secs = (performance.now() - t0) / 1000;
      const parsed = (await stats()).parsed - start;
      clearTimeout(earlyTimer);
      await sleep(5000);
      sampler.stop();
      return { secs, parsed, early, before, sampler, after: sampler.now() };
    };
    first = await floodOnce(2);
    const { secs, parsed } = first;
    // The same flood again in the same terminal: what a terminal that has been used grows by,
    // once its scrollback is full and the page's code is warm. A bound that holds shows here as
    // growth that does not add up from flood to flood.
    const again = await floodOnce(3);
    // The reference, in the same page and run: the same emulator fed the same number of bytes
    // from memory, under the same flow control.
    const ref = await fromMemory(drv, procs, parsed);
    const drawn = parsed / MIB / secs;
    const drawnAgain = again.parsed / MIB / again.secs;
    console.log(`window: ${(parsed / MIB).toFixed(0)} MiB drawn in ${secs.toFixed(1)} s = ${drawn.toFixed(1)} MiB/s; processes ${procs.map((p) => p.comm).join(", ")}`);
    console.log(`  its first ${EARLY_SECS} s ${earlyRates(first)}`);
    console.log(`same emulator from memory: ${ref.secs.toFixed(1)} s = ${ref.rate.toFixed(1)} MiB/s; ratio drawn / from memory ${(drawn / ref.rate).toFixed(2)}`);
    console.log(`window, the same flood again: ${(again.parsed / MIB).toFixed(0)} MiB drawn in ${again.secs.toFixed(1)} s = ${drawnAgain.toFixed(1)} MiB/s; ratio to from memory ${(drawnAgain / ref.rate).toFixed(2)}`);
    console.log(`  its first ${EARLY_SECS} s ${earlyRates(again)}`);
    report("window", first.before, first.sampler, first.after);
    report("window again", again.before, again.sampler, again.after);
    report("from memory", ref.before, ref.sampler, ref.after);
  } finally {
    await drv.stop();
  }
  // What the emulator itself grows by, apart from the road the output takes: a fresh window with
  // the same terminal tab, its emulator fed the first flood's bytes from memory. In the page of
  // the floods its heap has already grown, so the reference there cannot show this.
  const fresh = await openWindow(info);
  try {
    const own = await fromMemory(fresh.drv, fresh.procs, first.parsed);
    console.log(`fresh window, the same emulator fed the first flood's bytes from memory: ${own.secs.toFixed(1)} s = ${own.rate.toFixed(1)} MiB/s`);
    report("fresh window from memory", own.before, own.sampler, own.after);
    const web = "WebKitWebProces";
    console.log(`web process growth: first flood ${growth(first, web).toFixed(0)} MiB, the emulator alone in a fresh window ${growth(own, web).toFixed(0)} MiB`);
  } finally {
    await fresh.drv.stop();
  }
}

const peers = await startPeers();
try {
  if (PARTS.includes("cmd")) await throughCmd(peers.info);
  if (PARTS.includes("window")) await inWindow(peers.info);
} finally {
  await peers.stop();
}
