// Start-up benchmark: launches the program N times (through WebKitWebDriver, under Xvfb)
// and prints the median time from the process's start to the page's first render, and the
// summed PSS of the program's process tree (UI, web and network processes) once idle.
//
//   xvfb-run -a node bench/startup.mjs [runs] [idle seconds]
import { readFileSync, readdirSync } from "node:fs";
import { Driver, waitFor, waitForPage } from "../e2e/webdriver.mjs";

const runs = Number(process.argv[2] ?? 10);
const idleSeconds = Number(process.argv[3] ?? 3);
const HZ = 100; // USER_HZ on Linux x86-64

const bootTimeMs = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]) * 1000;

function stat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const rest = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return { ppid: Number(rest[1]), start: Number(rest[19]) };
}

function children(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (stat(name).ppid === pid) out.push(Number(name));
    } catch {}
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

function pssKiB(pid) {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
  } catch {
    return 0;
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const firstRender = [];
const pss = [];
let lastBreakdown = "";
for (let i = 0; i < runs; i++) {
  const drv = await Driver.start();
  try {
    await drv.newSession();
    await waitForPage(drv);
    // The first paint of the page in the epoch clock: the page's time origin plus the paint
    // entry (first contentful paint, else first paint).
    const paintEpoch = await waitFor(
      () =>
        drv.execute(`const p = performance.getEntriesByType("paint");
          const e = p.find(x => x.name === "first-contentful-paint") || p[0];
          return e ? performance.timeOrigin + e.startTime : null;`),
      { what: "the first paint" },
    );
    const program = children(drv.child.pid).find((p) => comm(p).startsWith("tessivar"));
    if (!program) throw new Error("the program's process was not found");
    const startEpoch = bootTimeMs + (stat(program).start * 1000) / HZ;
    firstRender.push(paintEpoch - startEpoch);
    await new Promise((r) => setTimeout(r, idleSeconds * 1000));
    const procs = tree(program);
    const sizes = procs.map((p) => [comm(p), pssKiB(p)]);
    pss.push(sizes.reduce((a, [, k]) => a + k, 0));
    lastBreakdown = sizes.map(([n, k]) => `${n} ${(k / 1024).toFixed(1)} MiB`).join(", ");
    process.stderr.write(`run ${i + 1}: first render ${firstRender.at(-1).toFixed(0)} ms, PSS ${(pss.at(-1) / 1024).toFixed(1)} MiB\n`);
  } finally {
    await drv.stop();
  }
}
console.log(`runs: ${runs}`);
console.log(`median process start -> first render: ${median(firstRender).toFixed(0)} ms (process start has 10 ms resolution)`);
console.log(`median idle PSS of the process tree: ${(median(pss) / 1024).toFixed(1)} MiB`);
console.log(`last run's processes: ${lastBreakdown}`);
