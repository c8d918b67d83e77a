// A sync item list longer than the window, in the real window: only the rows near the view are
// drawn, so these are the places a drawn-in-part list goes wrong. A row scrolled to shows its
// status as it is now (changed while it was out of view), and Tab walks the rows' menus past
// the rows drawn at first, the page following the keyboard; a menu scrolled out of view keeps
// the keyboard and Tab goes on from it; Shift+Tab walks back, and from below the list lands on
// its last row.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";
import { E, pageOf } from "./page.mjs";
import { hasXdotool, press, programWindow } from "./xdo.mjs";

const FILES = 300;
const name = (n) => `conf.d/h${String(n).padStart(3, "0")}`;

let drv;
let fake;
let page;
before(async () => {
  fake = await startFakeAccount();
  drv = await Driver.start({
    prepare: (home) => {
      writeAccountFile(home, fake.url);
      const ssh = join(home, ".ssh");
      mkdirSync(join(ssh, "conf.d"), { recursive: true, mode: 0o700 });
      writeFileSync(join(ssh, "config"), "Include conf.d/*\n", { mode: 0o600 });
      for (let i = 1; i <= FILES; ++i) {
        writeFileSync(join(ssh, name(i)), `Host h${i}\n  HostName h${i}.example\n`, { mode: 0o600 });
      }
    },
    env: { BROWSER: TEST_BROWSER },
  });
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
});
after(async () => {
  await drv?.stop();
  await fake?.stop();
});

// The row of a file: null while it is not drawn.
const row = (n) => drv.execute(`
  const row = [...document.querySelectorAll('[data-testid="sync-item"]')]
    .find((r) => r.querySelector('[data-testid="sync-item-title"]')?.textContent === "~/.ssh/" + arguments[0]);
  return row ? { status: row.querySelector('[data-testid="item-status"]').textContent,
                 position: row.getAttribute("aria-posinset"), count: row.getAttribute("aria-setsize") } : null;`, [name(n)]);
// Scrolls the settings page so that the list's `at` (0 top, 1 end) is in view, as the wheel does.
const scrollList = (at) => drv.execute(`
  const at = arguments[0];
  const list = document.querySelector('[data-testid="sync-item-list"]');
  let scroller = list.parentElement;
  while (!["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
  scroller.scrollTop += list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + at * list.offsetHeight - (at ? scroller.clientHeight : 0);`, [at]);
// The file whose menu has the keyboard.
const focused = () => drv.execute(`
  const row = document.activeElement?.closest('[data-testid="sync-item"]');
  return row && document.activeElement.matches('[data-testid="policy-select"]')
    ? row.querySelector('[data-testid="sync-item-title"]').textContent : null;`);

test("sync: a list longer than the window shows every row as it is when scrolled to, and Tab walks it", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  await page.click(E("account-card"));
  await page.click(E("account-sign-in"));
  await page.until(async () => (await page.text(E("account-name"))) === "Ada Lovelace", "the signed-in user", 60000);
  await page.click(E("settings-nav-sync"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Sync is not set up", "the no-vault banner", 60000);
  const setup = await drv.call("sync_setup", { password: "correct-horse-battery-staple-42" });
  assert.equal(setup.ok, true, JSON.stringify(setup.error));
  await page.until(async () => (await page.text(E("sync-title"))) === "Synced"
    && (await page.text(E("sync-items-count"))) === String(FILES + 1), "the synced list", 90000);

  // The last file is far out of view, and not drawn; its policy changes there.
  assert.equal(await row(FILES), null);
  const changed = await drv.call("sync_set_policy", { kind: "sshConfig", name: name(FILES), policy: "thisPcOnly" });
  assert.equal(changed.ok, true, JSON.stringify(changed.error));
  await scrollList(1);
  await page.until(async () => (await row(FILES))?.status === "This PC only", "the last row, changed out of view", 30000);
  // Told to a screen reader as one of all of them (the list sorts "config" before or after).
  const { position, count } = await row(FILES);
  assert.equal(count, String(FILES + 1));
  assert.ok([String(FILES), String(FILES + 1)].includes(position), position);
  // Back at the top, the first files are drawn again, as they are.
  await scrollList(0);
  await page.until(async () => (await row(1))?.status === "Synced", "the first row again");

  if (!hasXdotool()) return;
  // Tab from the first file's menu through more rows than were drawn at first.
  await programWindow();
  const drawn = (await page.texts(E("sync-item"))).length;
  assert.ok(drawn < FILES, `${drawn} rows drawn of ${FILES + 1}`);
  await drv.execute(`[...document.querySelectorAll('[data-testid="sync-item"]')]
    .find((r) => r.querySelector('[data-testid="sync-item-title"]').textContent === "~/.ssh/" + arguments[0])
    .querySelector('[data-testid="policy-select"]').focus();`, [name(1)]);
  // Ten at a time, as fast as a held key repeats.
  const steps = Math.ceil((drawn + 20) / 10) * 10;
  for (let done = 10; done <= steps; done += 10) {
    press(...Array(10).fill("Tab"));
    await page.until(async () => (await focused()) === `~/.ssh/${name(1 + done)}`, `the menu ${done} rows on`);
  }
  // The page followed the keyboard: the focused row is in view.
  assert.equal(await drv.execute(`const r = document.activeElement.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;`), true);
  // Scrolled away by the wheel, the menu keeps the keyboard, and Tab goes on to the next row.
  await scrollList(0);
  await page.until(async () => (await row(1)) !== null, "the top of the list");
  assert.equal(await focused(), `~/.ssh/${name(1 + steps)}`);
  press("Tab");
  await page.until(async () => (await focused()) === `~/.ssh/${name(2 + steps)}`, "the next row's menu");
  press(...Array(10).fill("shift+Tab"));
  await page.until(async () => (await focused()) === `~/.ssh/${name(2 + steps - 10)}`, "the menu 10 rows back");

  // The keyboard below the list and the page scrolled back to its top by the wheel: Shift+Tab
  // lands on the last row, then the one before it, as in a list drawn whole.
  await drv.execute(`document.querySelector('[data-testid="devices-refresh"]').focus()`);
  await scrollList(0);
  await page.until(async () => (await row(1)) !== null, "the top of the list");
  press("shift+Tab");
  const focusedAt = () => drv.execute(`return document.activeElement?.closest('[data-testid="sync-item"]')?.getAttribute("aria-posinset") ?? null`);
  await page.until(async () => (await focusedAt()) === String(FILES + 1), "the last row's menu");
  press("shift+Tab");
  await page.until(async () => (await focusedAt()) === String(FILES), "the menu of the row before it");
});
