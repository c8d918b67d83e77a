// First and second openings of the Connections pages whose code loads apart from the first page,
// in the real window (run by hand, see README.md):
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/page_open.mjs [rounds] [idle seconds]
// Each round starts the program afresh, leaves it idle for a while (the time a user takes to
// reach for a page), then opens each page twice, back to Hosts in between, and times the click
// until the page's content is in and a frame has been drawn. TESSIVAR_BIN_BEFORE names a second
// program measured in turns with this one (an earlier build, say). Medians per page.
import { readFileSync } from "node:fs";
import { Driver, PROGRAM, waitForPage } from "../e2e/webdriver.mjs";

const rounds = Number(process.argv[2] ?? 5);
const idleSeconds = Number(process.argv[3] ?? 3);
const PAGES = ["keychain", "snippets", "knownHosts", "diagnostics", "logs"];
const programs = [["this build", PROGRAM]];
if (process.env.TESSIVAR_BIN_BEFORE) programs.push(["before", process.env.TESSIVAR_BIN_BEFORE]);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const OPEN = `
  const [id, done] = arguments;
  const t0 = performance.now();
  document.querySelector('[data-testid="nav-' + id + '"]').click();
  const look = () => {
    const s = document.querySelector('[data-testid="connections-page-' + id + '"]');
    const shown = s && [...s.children].some((c) => !c.hidden && c.childElementCount > 0);
    if (shown) requestAnimationFrame(() => done(performance.now() - t0));
    else setTimeout(look, 1);
  };
  look();`;

async function round(binary) {
  process.env.TESSIVAR_BIN = binary;
  const { Driver: D } = await import(`../e2e/webdriver.mjs?${binary}`);
  const drv = await D.start({});
  try {
    await drv.newSession();
    await waitForPage(drv);
    await new Promise((r) => setTimeout(r, idleSeconds * 1000));
    const out = { first: {}, second: {} };
    for (const pass of ["first", "second"]) {
      for (const id of PAGES) {
        out[pass][id] = await drv.executeAsync(OPEN, [id]);
        await drv.executeAsync(OPEN, ["hosts"]);
      }
    }
    return out;
  } finally {
    await drv.stop();
  }
}

void Driver;
const results = new Map(programs.map(([name]) => [name, []]));
for (let i = 0; i < rounds; i++) {
  for (const [name, binary] of i % 2 ? [...programs].reverse() : programs) {
    const r = await round(binary);
    results.get(name).push(r);
    process.stderr.write(`round ${i + 1} ${name}: ${PAGES.map((p) => `${p} ${r.first[p].toFixed(0)}/${r.second[p].toFixed(0)}`).join(", ")} ms\n`);
  }
}
console.log(`rounds: ${rounds}, idle ${idleSeconds} s before the first opening; load average ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
for (const [name, rs] of results) {
  const cells = PAGES.map((p) => {
    const first = median(rs.map((r) => r.first[p]));
    const second = median(rs.map((r) => r.second[p]));
    return `${p} ${first.toFixed(0)} / ${second.toFixed(0)} ms`;
  });
  const allFirst = median(rs.flatMap((r) => PAGES.map((p) => r.first[p])));
  const allSecond = median(rs.flatMap((r) => PAGES.map((p) => r.second[p])));
  console.log(`${name}: median first / second opening: ${cells.join(", ")}; all pages ${allFirst.toFixed(0)} / ${allSecond.toFixed(0)} ms (${(allFirst / allSecond).toFixed(2)}x)`);
}
