// The window on screens of several sizes, each an Xvfb display of its own: it opens at its size or
// at the screen's, whichever is smaller, centred, keeps its minimum unless the screen is smaller,
// and a real click reaches the Settings menu at the header's right end, in English and Russian.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { pageOf, E } from "./page.mjs";
import { clickOn, hasXdotool, programWindow } from "./xdo.mjs";

// An X server with one screen of `size`; its display number comes back on a pipe once it listens.
async function startScreen(size) {
  const x = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", `${size}x24`],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let out = "";
  x.stdio[3].on("data", (d) => { out += d; });
  const display = await waitFor(() => (/^\d+\n/.test(out) ? `:${out.trim()}` : null), { what: `an Xvfb of ${size}` });
  return {
    display,
    stop: () => new Promise((r) => { if (x.exitCode !== null) r(); else { x.once("exit", r); x.kill("SIGTERM"); } }),
  };
}

/** Runs `body(drv, win)` with the program on its own screen of `size` (xdotool and the driver on it too). */
async function onScreen(size, body) {
  const screen = await startScreen(size);
  const before = process.env.DISPLAY;
  process.env.DISPLAY = screen.display;
  let drv;
  try {
    drv = await Driver.start({ env: { DISPLAY: screen.display } });
    await drv.newSession();
    await waitForPage(drv);
    await body(drv, await programWindow());
  } finally {
    await drv?.stop();
    if (before === undefined) delete process.env.DISPLAY;
    else process.env.DISPLAY = before;
    await screen.stop();
  }
}

/** The window's place and size as the X server has them. */
function geometry(win) {
  const out = spawnSync("xwininfo", ["-id", win], { encoding: "utf8" }).stdout;
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
}

/** The minimum size of the window's size hints. */
function minimumSize(win) {
  const out = spawnSync("xprop", ["-id", win, "WM_NORMAL_HINTS"], { encoding: "utf8" }).stdout;
  const m = /minimum size: (\d+) by (\d+)/.exec(out);
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/** Opens Settings through the header's menu with real clicks, and checks the page came. */
async function settingsByMouse(drv, win) {
  const page = pageOf(drv);
  const right = await drv.execute(`const r = document.querySelector('[data-testid="settings-menu"]').getBoundingClientRect();
    return [r.left, r.right, r.top, r.bottom, innerWidth, innerHeight]`);
  assert.ok(right[0] >= 0 && right[1] <= right[4] && right[2] >= 0 && right[3] <= right[5], `the Settings button inside the page: ${right}`);
  await clickOn(drv, win, E("settings-menu"));
  await page.until(() => page.exists(E("menu-settings")), "the Settings menu");
  await clickOn(drv, win, E("menu-settings"));
  await page.until(() => page.exists(E("settings-nav-appearance")), "the Settings page");
  await page.click(E("tab-connections"));
}

const cases = [
  // A screen larger than the window: 1280 x 800, centred, minimum 960 x 600.
  { size: "1600x1000", want: { x: 160, y: 100, width: 1280, height: 800 }, min: [960, 600] },
  // A 1366 x 768 laptop at 125 %: as large as the screen, minimum as configured.
  { size: "1093x614", want: { x: 0, y: 0, width: 1093, height: 614 }, min: [960, 600] },
  // Smaller than the minimum: the screen is the minimum too.
  { size: "800x600", want: { x: 0, y: 0, width: 800, height: 600 }, min: [800, 600], russian: true },
];

for (const c of cases) {
  test(`on a ${c.size} screen the window fits and Settings is a click away`, async (t) => {
    if (!hasXdotool()) return t.skip("xdotool is not installed");
    await onScreen(c.size, async (drv, win) => {
      assert.deepEqual(geometry(win), c.want);
      await settingsByMouse(drv, win);
      if (c.russian) {
        const page = pageOf(drv);
        await page.language("ru");
        await page.theme(true);
        await page.click(E("tab-connections"));
        await settingsByMouse(drv, win);
      }
      // The minimum the window gives the X server (a window manager keeps it), and a shrink
      // past it stopping there.
      assert.deepEqual(minimumSize(win), c.min);
      await drv.cmd("POST", "/window/rect", { width: 640, height: 400 });
      await waitFor(() => { const g = geometry(win); return g.width === c.min[0] && g.height === c.min[1]; },
        { what: `the window at its minimum ${c.min}` });
    });
  });
}
