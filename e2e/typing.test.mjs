// Keys typed with a real keyboard just before a click (xdotool on the Xvfb display) stay in the
// field they were typed into, also when the page is slower than the typing: the web view hands
// the page the click before the keys it still holds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { pageOf, E } from "./page.mjs";
import { clickOn, hasXdotool, programWindow, typeText } from "./xdo.mjs";

let drv;
let page;
let win;
before(async () => {
  drv = await Driver.start();
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
  if (hasXdotool()) win = await programWindow();
});
after(async () => {
  await drv?.stop();
});

test("an address typed just before clicking Port stays whole in the address field", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await clickOn(drv, win, E("hosts-new-host"));
  await page.until(() => page.exists(E("config-hostname")), "the new-host drawer");
  // A page slower than the typing, as on a busy machine: every edit takes 60 ms, so the keys
  // typed at 20 ms each queue up behind it while the click goes ahead.
  await drv.execute(`document.addEventListener("input", () => { const end = performance.now() + 60; while (performance.now() < end); }, true)`);
  await clickOn(drv, win, E("config-hostname"));
  typeText("127.0.0.1");
  await clickOn(drv, win, E("config-port"));
  typeText("2222");
  await page.until(async () => (await page.value(E("config-port"))) === "2222", "the port typed after the click", 15000);
  assert.equal(await page.value(E("config-hostname")), "127.0.0.1");
  assert.match(await page.text(E("config-preview")), /HostName 127\.0\.0\.1\n\s*Port 2222/);
});
