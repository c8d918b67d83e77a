// The window as a person handles it with mouse and keyboard: the web view's own context menu
// never opens and nothing reloads the page (a reload drops every terminal tab while its
// session stays open). Needs xdotool on the Xvfb display.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { clickOn, hasXdotool, press, programWindow, shownWindows } from "./xdo.mjs";

let drv;
let win;
before(async () => {
  drv = await Driver.start();
  await drv.newSession();
  await waitForPage(drv);
  if (hasXdotool()) win = await programWindow();
});
after(async () => {
  await drv?.stop();
});

// A mark that only this document load carries, and the keys the page has seen.
const MARK = `window.__e2eMark = 1; window.__e2eKeys = [];
  if (!window.__e2eListening) {
    window.__e2eListening = true;
    addEventListener("keydown", (e) => window.__e2eKeys.push((e.ctrlKey ? "ctrl+" : "") + e.key));
  }`;
const marked = () => drv.execute("return window.__e2eMark === 1");
const keysSeen = () => drv.execute("return window.__e2eKeys ?? []");
// The loaded document stays: a new load would take our mark away.
async function stillLoaded(what) {
  for (let i = 0; i < 10; i++) {
    assert.equal(await marked(), true, `${what} reloaded the page`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test("a right click shows no menu of the web view, so its Reload cannot drop the page", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await drv.execute(MARK);
  const before = shownWindows();
  // The empty middle of the bar, where the page has no menu of its own.
  await clickOn(drv, win, "header > div.flex-1", { button: 3 });
  // The menu would open with Reload as its one enabled item: Up and Return would choose it.
  press("Up");
  press("Return");
  await waitFor(async () => (await keysSeen()).includes("Enter"), { what: "the keys to reach the page" });
  assert.deepEqual(shownWindows(), before, "a menu window opened");
  await stillLoaded("the context menu");
});

test("F5 and Ctrl+R reach the page (a terminal's reverse search) and reload nothing", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await drv.execute(MARK);
  press("F5");
  press("ctrl+r");
  press("ctrl+shift+r");
  await waitFor(async () => (await keysSeen()).includes("ctrl+R"), { what: "the keys to reach the page" });
  assert.deepEqual((await keysSeen()).filter((k) => k !== "Control" && k !== "ctrl+Control" && k !== "ctrl+Shift"), ["F5", "ctrl+r", "ctrl+R"]);
  await stillLoaded("a reload key");
});

test("a reload asked for in a click handler is refused", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await drv.execute(`${MARK} window.__e2eClicked = false;
    document.querySelector("header").addEventListener("click", () => { window.__e2eClicked = true; location.reload(); }, { once: true });`);
  await clickOn(drv, win, "header > div.flex-1");
  await waitFor(() => drv.execute("return window.__e2eClicked === true").catch(() => false), { what: "the click" });
  await stillLoaded("location.reload() from a click");
});
