// Start-up benchmark: starts the program, the program's own shell serving a page of React alone
// (build/bench/tv-bench-react-shell, ui/bench/react-alone) and a blank WebKitGTK window
// (bench/blank_window.c, the same window size and cache model with a page of one line; once as
// WebKitGTK sets it up, once painted on the CPU as the program's view is) N times each, in
// turns, under Xvfb (each start with a fresh HOME). It prints for each the median time from process start to the page's first
// paint and the median summed PSS of the process tree (UI, web and network processes) once idle,
// and the program's figures as ratios of each reference's, with the load average.
//
//   xvfb-run -a node bench/startup.mjs [runs] [idle seconds]
//
// Both report their first paint on standard error (the program when TESSIVAR_REPORT_FIRST_PAINT
// is set, in builds with TESSIVAR_AUTOMATION, the default for test builds), with the moments the
// main loop started, the page's navigation started and its scripts had run (and the program's
// page marks: all its modules have run, its first render is committed), so the medians of those
// stages show where the time goes; the page's own time (first paint less navigation start) leaves out
// how long the processes took to start, which swings most on a busy machine.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const ROOT = resolve(new URL("..", import.meta.url).pathname);
const PROGRAM = process.env.TESSIVAR_BIN ?? join(ROOT, "build/src/shell/tessivar");
const BLANK = process.env.TESSIVAR_BLANK_BIN ?? join(ROOT, "build/bench/tv-bench-blank-window");
// The program's own shell serving a page of React alone (ui/bench/react-alone).
const REACT = process.env.TESSIVAR_REACT_BIN ?? join(ROOT, "build/bench/tv-bench-react-shell");
const runs = Number(process.argv[2] ?? 10);
const idleSeconds = Number(process.argv[3] ?? 3);

function ppid(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]);
}

function tree(root) {
  const all = [root];
  const procs = readdirSync("/proc").filter((n) => /^\d+$/.test(n)).map(Number);
  for (let i = 0; i < all.length; i++) {
    for (const p of procs) {
      try {
        if (ppid(p) === all[i]) all.push(p);
      } catch {}
    }
  }
  return all;
}

const pssKiB = (pid) => {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
  } catch {
    return 0;
  }
};
const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
};
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function once(program, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "tessivar-bench-"));
  mkdirSync(join(home, ".local/share"), { recursive: true });
  const env = { ...process.env, ...extraEnv, HOME: home, NO_AT_BRIDGE: "1", TESSIVAR_REPORT_FIRST_PAINT: "1" };
  for (const k of ["XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) delete env[k];
  const started = Date.now();
  const child = spawn(program, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  try {
    const paint = await new Promise((res, rej) => {
      let text = "";
      const timer = setTimeout(() => rej(new Error("no first paint within 30 s")), 30000);
      child.stderr.on("data", (d) => {
        text += d;
        const m = /tessivar: first paint at ([\d.]+) navigation ([\d.]+) loaded ([\d.]+)/.exec(text);
        if (m) {
          clearTimeout(timer);
          const loop = /tessivar: main loop at ([\d.]+)/.exec(text);
          // The page's own marks (the program's: its modules have run, its first render is in).
          const marks = {};
          const listed = /first paint at [^\n]* marks ([^\n]*)/.exec(text)?.[1] ?? "";
          for (const [, k, v] of listed.matchAll(/(\S+)=([\d.]+)/g)) marks[k] = Number(v);
          res({ paint: Number(m[1]), navigation: Number(m[2]), loaded: Number(m[3]), loop: loop ? Number(loop[1]) : NaN, marks });
        }
      });
      child.once("exit", (code) => rej(new Error(`the program ended (${code}): ${text}`)));
    });
    await new Promise((r) => setTimeout(r, idleSeconds * 1000));
    const sizes = tree(child.pid).map((p) => [comm(p), pssKiB(p)]);
    const stages = {
      "main loop": paint.loop - started,
      navigation: paint.navigation - started,
      "script run": paint.loaded - started,
    };
    for (const [k, v] of Object.entries(paint.marks)) stages[k] = v - started;
    return { firstPaint: paint.paint - started, page: paint.paint - paint.navigation, stages, pss: sizes.reduce((a, [, k]) => a + k, 0), sizes };
  } finally {
    child.kill("SIGTERM");
    await new Promise((r) => (child.exitCode !== null || child.signalCode ? r() : child.once("exit", r)));
    rmSync(home, { recursive: true, force: true });
  }
}

const mib = (k) => (k / 1024).toFixed(1);
// The program paints its view on the CPU; the blank window is measured both as WebKitGTK sets
// it up by default and painted on the CPU too.
const subject = (name, program, env) => ({ name, program, env, paints: [], pages: [], stages: [], pss: [], last: null });
const subjects = [
  subject("tessivar", PROGRAM),
  subject("React alone in the same shell", REACT),
  subject("blank window", BLANK),
  subject("blank window, CPU painting", BLANK, { TESSIVAR_BLANK_CPU_PAINT: "1" }),
];
// Another build of the program (an earlier one, say), measured in the same turns.
if (process.env.TESSIVAR_BIN_BEFORE) subjects.push(subject("tessivar before", process.env.TESSIVAR_BIN_BEFORE));
for (let i = 0; i < runs; i++) {
  // In turns, so both see the same load on the machine.
  for (const s of i % 2 ? [...subjects].reverse() : subjects) {
    s.last = await once(s.program, s.env);
    s.paints.push(s.last.firstPaint);
    s.pages.push(s.last.page);
    s.stages.push(s.last.stages);
    s.pss.push(s.last.pss);
    process.stderr.write(`run ${i + 1} ${s.name}: first paint ${s.last.firstPaint.toFixed(0)} ms, PSS ${mib(s.last.pss)} MiB\n`);
  }
}
console.log(`runs: ${runs} each, idle ${idleSeconds} s`);
for (const s of subjects) {
  console.log(`${s.name}: median process start -> first paint ${median(s.paints).toFixed(0)} ms, median idle PSS ${mib(median(s.pss))} MiB`);
  console.log(`  median page's own time (navigation start -> first paint): ${median(s.pages).toFixed(0)} ms`);
  const stage = (k) => `${k} ${median(s.stages.map((x) => x[k] ?? NaN)).toFixed(0)} ms`;
  console.log(`  medians from process start: ${Object.keys(s.last.stages).map(stage).join(", ")}`);
  console.log(`  last run: ${s.last.sizes.map(([n, k]) => `${n} ${mib(k)} MiB`).join(", ")}`);
}
const [ours, ...references] = subjects;
const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`load average at the end: ${load}`);
for (const ref of references) {
  console.log(`ratio first paint: ${(median(ours.paints) / median(ref.paints)).toFixed(2)}x the ${ref.name}`);
  console.log(`ratio idle PSS: ${(median(ours.pss) / median(ref.pss)).toFixed(2)}x the ${ref.name}`);
}
