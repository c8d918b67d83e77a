// Large and odd input files through tessivar-cmd, the headless command client: a table of
// sizes for each shape shows whether a command's time grows with its input and no faster.
//
//   node bench/big_inputs.mjs [rounds (3)]
//
// - known_hosts_list of ~/.ssh/known_hosts made of the shortest lines that list (the most
//   entries a byte can give) and of ordinary ed25519 lines, 1 to 8 MiB;
// - ssh_hosts of ~/.ssh/config holding one Host line of plain names, and of many small Host
//   blocks, 1 to 8 MiB;
// - wt_state with a Windows Terminal settings.json of 16 to 64 MiB (mostly profiles, ten
//   schemes): the first call, the next two in the same process, and the peak resident memory.
// Each figure is the median of `rounds` runs, each in a fresh process and HOME, from the call
// written to its answer line read. TESSIVAR_CMD names another tessivar-cmd to measure.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";

const ROOT = resolve(new URL("..", import.meta.url).pathname);
const CMD = process.env.TESSIVAR_CMD ?? join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");
const rounds = Number(process.argv[2] ?? 3);
// A call still unanswered after this many seconds is stopped and shown as "> limit".
const LIMIT_S = Number(process.env.TV_BENCH_LIMIT_S ?? 120);
const MiB = 1024 * 1024;

function fill(size, piece) {
  const parts = [];
  let n = 0;
  for (let i = 0; n < size; i++) {
    const p = piece(i);
    if (n + p.length > size) break;
    parts.push(p);
    n += p.length;
  }
  return parts.join("");
}

const key = randomBytes(51).toString("base64");
const shapes = {
  "known_hosts, shortest lines": (size) => ({ file: ".ssh/known_hosts", text: fill(size, () => "a b AAAA\n") }),
  "known_hosts, ed25519 lines": (size) => ({
    file: ".ssh/known_hosts",
    text: fill(size, (i) => `host${i}.example.org,10.${(i >> 16) & 255}.${(i >> 8) & 255}.${i & 255} ssh-ed25519 ${key}\n`),
  }),
  "config, one Host line": (size) => ({ file: ".ssh/config", text: "Host" + fill(size - 30, (i) => ` h${i}`) + "\n  HostName example.org\n" }),
  "config, many Host blocks": (size) => ({
    file: ".ssh/config",
    text: fill(size, (i) => `Host h${i}\n  HostName h${i}.example.org\n  Port ${1000 + (i % 1000)}\n`),
  }),
};

function scheme(i) {
  const c = (n) => "#" + ((i * 97 + n * 13) % 0xffffff).toString(16).padStart(6, "0");
  const names = ["background", "foreground", "black", "red", "green", "yellow", "blue", "purple", "cyan", "white",
    "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightPurple", "brightCyan", "brightWhite"];
  return `    // scheme ${i}\n    {"name": "Scheme ${i}", ${names.map((n, k) => `"${n}": "${c(k)}"`).join(", ")}},\n`;
}
// Mostly profiles, as a long-used settings file is, and a few schemes.
function wtSettings(size) {
  const profile = (i) => `      {"guid": "{${String(i).padStart(8, "0")}-0000-0000-0000-000000000000}", "name": "Profile ${i}", "commandline": "cmd.exe /k echo ${i}", "hidden": false},\n`;
  const schemes = Array.from({ length: 10 }, (_, i) => scheme(i)).join("");
  return `{\n  "profiles": {"list": [\n` + fill(size - schemes.length - 64, profile) + `  ]},\n  "schemes": [\n` + schemes + `  ]\n}\n`;
}

// One tessivar-cmd process: calls answered in order; the time of each and the answer's size.
async function session(home, calls, args = []) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache") };
  const child = spawn(CMD, args, { env, stdio: ["pipe", "pipe", "inherit"] });
  const results = [];
  let pending = null;
  let bytes = 0;
  let head = "";
  let t0 = 0;
  child.stdout.on("data", (chunk) => {
    let at = chunk.indexOf(10);
    while (at >= 0) {
      if (head.length < 120) head += chunk.subarray(0, Math.min(at, 120)).toString();
      bytes += at;
      results.push({ s: (performance.now() - t0) / 1000, bytes, head });
      bytes = 0;
      head = "";
      chunk = chunk.subarray(at + 1);
      at = chunk.indexOf(10);
      pending?.();
    }
    if (head.length < 120) head += chunk.subarray(0, 120).toString();
    bytes += chunk.length;
  });
  for (const [i, cmd] of calls.entries()) {
    const done = new Promise((ok) => (pending = ok));
    t0 = performance.now();
    child.stdin.write(JSON.stringify({ id: i, cmd, args: {} }) + "\n");
    let timer;
    const late = new Promise((ok) => (timer = setTimeout(() => ok("late"), LIMIT_S * 1000)));
    if ((await Promise.race([done, late])) === "late") {
      child.kill("SIGKILL");
      await new Promise((ok) => child.on("exit", ok));
      while (results.length < calls.length) results.push({ s: Infinity, bytes: 0, head: '"ok":true (stopped)' });
      return { results, peakMiB: NaN };
    }
    clearTimeout(timer);
  }
  const status = readFileSync(`/proc/${child.pid}/status`, "utf8");
  const peakMiB = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
  child.stdin.end();
  await new Promise((ok) => child.on("exit", ok));
  return { results, peakMiB };
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const fmt = (t, width, digits = 3) => (Number.isFinite(t) ? t.toFixed(digits) : `>${LIMIT_S}`).padStart(width);
const work = mkdtempSync(join(tmpdir(), "tv-bench-big-"));
console.log(`tessivar-cmd: ${CMD}\nload average at start: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);

for (const [name, make] of Object.entries(shapes)) {
  const cmd = name.startsWith("known_hosts") ? "known_hosts_list" : "ssh_hosts";
  console.log(`\n${cmd}: ${name}\n  size MiB   seconds   s per MiB   answer MB`);
  for (const mib of [1, 2, 4, 8]) {
    const times = [];
    let answer = 0;
    for (let r = 0; r < rounds; r++) {
      const home = join(work, `h-${r}`);
      rmSync(home, { recursive: true, force: true });
      const { file, text } = make(mib * MiB);
      mkdirSync(join(home, ".ssh"), { recursive: true });
      writeFileSync(join(home, file), text);
      const { results } = await session(home, [cmd]);
      if (!results[0].head.includes('"ok":true')) console.log(`  failed: ${results[0].head}`);
      times.push(results[0].s);
      answer = results[0].bytes;
    }
    const t = median(times);
    console.log(`  ${String(mib).padStart(8)}   ${fmt(t, 7)}   ${fmt(t / mib, 9)}   ${(answer / 1e6).toFixed(1).padStart(9)}`);
    // A size that ran out of time says enough about the larger ones.
    if (!Number.isFinite(t)) break;
  }
}

console.log("\nwt_state with a settings.json of the size shown (same process: first call, then two more)");
console.log("  size MiB   first s   second s   third s   peak RSS MiB");
for (const mib of [16, 32, 64]) {
  const firsts = [], seconds = [], thirds = [], peaks = [];
  for (let r = 0; r < rounds; r++) {
    const home = join(work, `w-${r}`);
    rmSync(home, { recursive: true, force: true });
    const base = join(home, "LocalAppData");
    const dir = join(base, "Packages", "Microsoft.WindowsTerminal_8wekyb3d8bbwe", "LocalState");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "settings.json"), wtSettings(mib * MiB));
    const { results, peakMiB } = await session(home, ["wt_state", "wt_state", "wt_state"], ["--pretend-windows", base]);
    if (!results[0].head.includes('"ok":true')) console.log(`  failed: ${results[0].head}`);
    firsts.push(results[0].s);
    seconds.push(results[1].s);
    thirds.push(results[2].s);
    peaks.push(peakMiB);
  }
  console.log(`  ${String(mib).padStart(8)}   ${fmt(median(firsts), 7)}   ${fmt(median(seconds), 8)}   ${fmt(median(thirds), 7)}   ${median(peaks).toFixed(0).padStart(12)}`);
}
console.log(`\nload average at end: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
rmSync(work, { recursive: true, force: true });
