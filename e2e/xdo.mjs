// Real input for the flows that need it: xdotool against the Xvfb display that run.sh starts.
// WebKitWebDriver here loses Shift in typed text and sends no middle or right clicks as a
// person makes them; xdotool goes through the X server like a keyboard and a mouse do.
import { execFileSync, spawnSync } from "node:child_process";
import { waitFor } from "./webdriver.mjs";

export const hasXdotool = () => spawnSync("xdotool", ["version"]).status === 0;

const xdo = (...args) => execFileSync("xdotool", args.map(String), { encoding: "utf8" }).trim();

/** The X windows shown now (the program's window, and any menu or popup it opened). */
export function shownWindows() {
  const r = spawnSync("xdotool", ["search", "--onlyvisible", "--maxdepth", "1", "--name", ".*"], { encoding: "utf8" });
  return r.stdout.split("\n").filter(Boolean);
}

/** The program's window, with the keyboard focus (there is no window manager to give it). */
export async function programWindow() {
  const id = await waitFor(() => {
    const r = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Tessivar$"], { encoding: "utf8" });
    return r.stdout.split("\n").find(Boolean);
  }, { what: "the program's X window" });
  xdo("windowfocus", "--sync", id);
  return id;
}

/** Presses keys as a keyboard does ("ctrl+shift+c", "F5", "Return"). */
export function press(...keys) {
  xdo("key", "--clearmodifiers", ...keys);
}

/** Types text as a keyboard does. */
export function typeText(text) {
  xdo("type", "--delay", 20, text);
}

// The centre of the element (or of the first text match inside it) in window coordinates.
async function centre(drv, selector, text) {
  const at = await drv.execute(`
    const el = document.querySelector(arguments[0]);
    if (!el) return null;
    let r = el.getBoundingClientRect();
    if (arguments[1]) {
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const i = n.data.indexOf(arguments[1]);
        if (i < 0) continue;
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + arguments[1].length);
        r = range.getBoundingClientRect();
        break;
      }
    }
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`, [selector, text ?? null]);
  if (!at) throw new Error(`nothing on the page matches ${selector}`);
  return at;
}

/** Clicks the element with a mouse button (1 left, 2 middle, 3 right), `count` times. */
export async function clickOn(drv, win, selector, { button = 1, count = 1, text } = {}) {
  const [x, y] = await centre(drv, selector, text);
  xdo("mousemove", "--window", win, x, y);
  xdo("click", "--repeat", count, "--delay", 60, button);
}

/** Moves the pointer over the element's centre (a hover), without a click. */
export async function moveOver(drv, win, selector) {
  const [x, y] = await centre(drv, selector);
  xdo("mousemove", "--window", win, x, y);
}
