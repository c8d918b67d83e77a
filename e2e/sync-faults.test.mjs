// Sync in the real window while the service misbehaves: every upload answered 503, then an item
// larger than the service stores (413 ITEM_TOO_LARGE). The window shows each failure for what it
// is, keeps the local file, and the next pass after the service recovers ends Synced.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";
import { E, pageOf, signInAndSetUpSync } from "./page.mjs";

// Typed through WebDriver, which drops Shift here: lower case, digits and unshifted symbols only.
const PASSWORD = "correct-horse-battery-staple-42";
const ITEMS = "/api/desktop/sync/items/*";

let drv;
let fake;
let page;

before(async () => {
  fake = await startFakeAccount();
  drv = await Driver.start({
    prepare: (home) => {
      writeAccountFile(home, fake.url);
      mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
      writeFileSync(join(home, ".ssh/config"), "Host first\n  HostName 10.0.0.1\n", { mode: 0o600 });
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

const configPath = () => join(drv.home, ".ssh/config");
const status = () => drv.execute(`return document.querySelector('[data-testid="sync-banner"]')?.dataset.status ?? null`);

// Changes the config and waits for the pass that follows to end in `expected`. The watcher
// usually starts that pass; when the banner is back to Synced with the change not yet sent, the
// user's Sync now starts it.
async function editAndSync(text, expected, what) {
  writeFileSync(configPath(), text, { mode: 0o600 });
  await page.until(async () => {
    const now = await status();
    if (now === expected) return true;
    if (now === "idle") {
      const state = (await drv.call("sync_state")).value;
      if (state?.items.some((i) => i.kind === "sshConfig" && i.status === "localChanges")) {
        await drv.execute(`document.querySelector('[data-testid="sync-now"]')?.click()`);
      }
    }
    return false;
  }, what, 90000);
}

// Retry in the banner, after the service recovered: the pass ends Synced with nothing left over.
async function retryRecovers(what) {
  await page.click(E("sync-now"));
  await page.until(async () => (await status()) === "idle", what, 90000);
  assert.equal(await page.text(E("sync-title")), "Synced");
  const state = (await drv.call("sync_state")).value;
  assert.equal(state.lastError, null);
  assert.deepEqual(state.items.filter((i) => i.status !== "synced").map((i) => `${i.kind} ${i.status}`), []);
}

test("sync: a 503 on every upload and an item too large for the service are shown, and the next pass recovers", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  const probe = await drv.call("sync_state");
  if (probe?.ok === false && /^Command \S+ not found$/.test(String(probe.error))) return t.skip("no sync engine in this build");

  await signInAndSetUpSync(page, PASSWORD);
  await page.until(async () => (await status()) === "idle", "the first pass", 90000);

  // The service answers every upload 503: the window says the service is unreachable, offers
  // Retry, and the file on disk is the user's.
  await fake.control(`fault PUT ${ITEMS} 503 -1`);
  const second = "Host first\n  HostName 10.0.0.2\n";
  await editAndSync(second, "offline", "the offline banner after a 503");
  assert.equal(await page.text(E("sync-title")), "No connection to the service");
  assert.equal(await page.text(E("sync-description")), "Orvendale is unavailable — local files are unchanged");
  assert.equal(await page.text(E("sync-now")), "Retry");
  assert.equal((await drv.call("sync_state")).value.lastError.kind, "serviceUnavailable");
  assert.equal(readFileSync(configPath(), "utf8"), second);
  await fake.control("clear-faults");
  await retryRecovers("the pass after the service came back");

  // An item larger than the service stores: a storage-limit error that names the service's code.
  await fake.control("item-max-bytes 1500");
  let big = "";
  for (let i = 0; big.length < 3000; ++i) big += `Host big-${i}\n  HostName 10.1.${Math.floor(i / 250)}.${i % 250}\n  User ada\n`;
  await editAndSync(big, "error", "the error banner after ITEM_TOO_LARGE");
  assert.equal(await page.text(E("sync-title")), "Sync error");
  const shown = await page.text(E("sync-last-error"));
  assert.match(shown, /The sync storage limit is exceeded\./);
  const lastError = (await drv.call("sync_state")).value.lastError;
  assert.equal(lastError.kind, "quota");
  assert.match(lastError.message, /ITEM_TOO_LARGE/);
  assert.equal(readFileSync(configPath(), "utf8"), big);
  await fake.control("item-max-bytes 1048576");
  await retryRecovers("the pass after the limit was raised");
});
