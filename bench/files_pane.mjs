// The file pane with a folder of 100,000 entries, run by hand (see README.md): the time from
// entering the folder to the first painted rows in the real window (split into the listing's
// arrival and the drawing), beside `ls -l` of the same folder into a file in the same rounds,
// how many rows the page drew, and the frame times while the list scrolls. Medians over the
// rounds, with the load average; asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/files_pane.mjs [entries] [runs]
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "../e2e/webdriver.mjs";

const entries = Number(process.argv[2] ?? 100_000);
const runs = Number(process.argv[3] ?? 5);
let big;
let lsOut;
// CPU time (ms) of the program's processes: the window's, the web process's and the others.
function cpuMs(root) {
  const procs = readdirSync("/proc").filter((n) => /^\d+$/.test(n));
  const stat = (p) => { try { return readFileSync(`/proc/${p}/stat`, "utf8"); } catch { return null; } };
  const tree = new Set([String(root)]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs) {
      const s = stat(p);
      if (!s || tree.has(p)) continue;
      if (tree.has(s.slice(s.lastIndexOf(")") + 2).split(" ")[1])) { tree.add(p); grew = true; }
    }
  }
  let ticks = 0;
  for (const p of tree) {
    const s = stat(p);
    if (!s) continue;
    const f = s.slice(s.lastIndexOf(")") + 2).split(" ");
    ticks += Number(f[11]) + Number(f[12]);
  }
  return ticks * 10;
}
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// A desktop's locale, as users run it: under the C locale the page's collator is the POSIX
// one, whose order the page's fast name keys do not follow, so every sort takes the slow road.
const LANG = /^(C|POSIX)?([._@]|$)/.test(process.env.LANG ?? "") ? "en_US.UTF-8" : process.env.LANG;
const drv = await Driver.start({
  env: { LANG },
  prepare(home) {
    big = join(home, "big");
    // Outside HOME: a file written into the watched home folder would reload the pane.
    lsOut = join(tmpdir(), `tessivar-bench-ls-l-${process.pid}.txt`);
    mkdirSync(big);
    // Names whose number order differs from their byte order, some folders among them.
    for (let i = 0; i < entries; i++) {
      if (i % 1000 === 0) mkdirSync(join(big, `folder ${i}`));
      else writeFileSync(join(big, `file ${i}.txt`), "");
    }
  },
});
try {
  await drv.newSession();
  await waitForPage(drv);
  await drv.cmd("POST", "/timeouts", { script: 600000 });
  await drv.execute(`document.querySelector('[data-testid="tab-sftp"]').click()`);
  await waitFor(() => drv.execute("return !!window.__tvFiles && window.__tvFiles.state().panes[0]?.path !== null"), { what: "the left pane" });
  const home = (await drv.execute("return window.__tvFiles.state().panes[0].path"));
  const open = (path) => drv.executeAsync("const done = arguments[arguments.length - 1]; window.__tvFiles.open(0, arguments[0]).then(done);", [path]);
  // The command alone, through the same call path, for the share of the back end and the bridge.
  const listOnly = () => drv.executeAsync(`const done = arguments[arguments.length - 1]; const t = performance.now();
    window.webkit.messageHandlers.tessivar.postMessage({ cmd: "fs_list", args: { path: arguments[0] } })
      .then((r) => { const ms = performance.now() - t; done({ ms, parsedMs: (() => { const p = performance.now(); JSON.parse(r); return performance.now() - p; })() }); });`, [big]);
  // The reference: `ls -l` of the same folder into a file, under the program's locale.
  const lsEnv = { ...process.env, LANG };
  const lsL = () => {
    const t = process.hrtime.bigint();
    execFileSync("sh", ["-c", 'exec ls -l "$0" > "$1"', big, lsOut], { env: lsEnv, stdio: ["ignore", "ignore", "inherit"] });
    return Number(process.hrtime.bigint() - t) / 1e6;
  };
  const loadBefore = load();
  const list = [];
  const paint = [];
  const ls = [];
  const command = [];
  const parsed = [];
  let rows = 0;
  for (let i = 0; i < runs; i++) {
    const only = await listOnly();
    command.push(only.ms);
    parsed.push(only.parsedMs);
    ls.push(lsL());
    const r = await open(big);
    if (!r.ok) throw new Error("the folder did not open");
    list.push(r.listMs);
    paint.push(r.paintMs);
    rows = r.rows;
    if (i < runs - 1) await open(home);
  }
  const shown = await drv.execute("return window.__tvFiles.state().panes[0].shown");
  const program = drv.programPid();
  let cpu = cpuMs(program);
  const idle = (await drv.executeAsync("const done = arguments[arguments.length - 1]; window.__tvFiles.scroll(0, 120, 0).then(done);")).frames;
  const idleCpu = (cpuMs(program) - cpu) / idle.length;
  cpu = cpuMs(program);
  const scroll = await drv.executeAsync("const done = arguments[arguments.length - 1]; window.__tvFiles.scroll(0, 240, 240).then(done);");
  const scrollCpu = (cpuMs(program) - cpu) / scroll.frames.length;
  const frames = scroll.frames;
  rmSync(lsOut, { force: true });
  console.log(`folder of ${shown} entries, ${runs} interleaved rounds, in the real window (Xvfb, WebKitGTK)`);
  console.log(`  fs_list through the bridge:        median ${median(command).toFixed(0)} ms (its text parsed in ${median(parsed).toFixed(0)} ms)`);
  console.log(`  entering to listing applied:       median ${median(list).toFixed(0)} ms`);
  console.log(`  entering to first rows painted:    median ${median(paint).toFixed(0)} ms`);
  console.log(`  ls -l of the folder into a file:   median ${median(ls).toFixed(0)} ms; first rows / ls -l = ${(median(paint) / median(ls)).toFixed(2)}`);
  console.log(`  load average:                      ${loadBefore} before, ${load()} after`);
  console.log(`  rows in the page:                  ${rows} (of ${shown})`);
  console.log(`  frames standing still:             median ${median(idle).toFixed(1)} ms, p95 ${pct(idle, 0.95).toFixed(1)} ms; CPU ${idleCpu.toFixed(1)} ms per frame`);
  console.log(`  scrolling ${frames.length} frames by 240 px:    frame median ${median(frames).toFixed(1)} ms, p95 ${pct(frames, 0.95).toFixed(1)} ms, max ${Math.max(...frames).toFixed(1)} ms; CPU ${scrollCpu.toFixed(1)} ms per frame; rows then ${scroll.rows}`);
} finally {
  await drv.stop();
}
