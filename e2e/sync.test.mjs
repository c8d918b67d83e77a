// Sync settings in the real window against the fake account service: sign in, set up the vault
// (its recovery phrase shown once), see the status and this computer in the device list. A build
// whose back end has no sync commands must say so on the page instead. ~/.ssh/config is a link
// into a dotfiles folder, which sync leaves alone and says so.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";
import { E, pageOf } from "./page.mjs";

let drv;
let fake;
let page;
const DOT_CONFIG = "Host dot\n  Port 22\n";

before(async () => {
  fake = await startFakeAccount();
  drv = await Driver.start({
    prepare: (home) => {
      writeAccountFile(home, fake.url);
      mkdirSync(join(home, "dotfiles"), { recursive: true });
      writeFileSync(join(home, "dotfiles/ssh_config"), DOT_CONFIG);
      mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
      symlinkSync(join(home, "dotfiles/ssh_config"), join(home, ".ssh/config"));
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

// Typed through WebDriver, which drops Shift here: lower case, digits and unshifted symbols only.
const PASSWORD = "correct-horse-battery-staple-42";

// Closes the notices in the corner as a user does, so they cover no control.
async function dismissToasts() {
  // In one script: a notice may time out between finding its button and clicking it.
  await drv.execute(`for (const b of document.querySelectorAll('[data-testid="toast"] > button')) b.click();`);
  await page.until(async () => !(await page.exists(E("toast"))), "the notices to close");
}

const missing = (reply) => reply?.ok === false && /^Command \S+ not found$/.test(String(reply.error));

test("sync: set up the vault, see the status and this computer", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  await page.click(E("account-card"));
  await page.click(E("account-sign-in"));
  await page.until(async () => (await page.text(E("account-name"))) === "Ada Lovelace", "the signed-in user", 60000);
  await page.click(E("settings-nav-sync"));

  if (missing(await drv.call("sync_state"))) {
    // No sync engine in this build: the page says so in plain words and nothing spins.
    await page.until(async () => (await page.text(E("sync-not-built"))) === "Sync is not available in this build", "the not-built notice");
    assert.equal(await page.exists(E("sync-banner")), false);
    await page.click(E("settings-nav-orgs"));
    if (missing(await drv.call("org_list"))) {
      await page.until(async () => (await page.text(E("orgs-error"))) === "Organizations are not available in this build", "the organizations notice");
    }
    return;
  }

  // A new account has no vault: the banner offers the setup.
  await page.until(async () => (await page.text(E("sync-title"))) === "Sync is not set up", "the no-vault banner", 60000);
  await page.click(E("sync-setup"));
  await page.fill(E("setup-password"), PASSWORD);
  await page.fill(E("setup-again"), PASSWORD);
  await page.click(E("setup-create"));

  // The phrase is shown once: 24 words, and Done only after the box is ticked.
  await page.until(async () => (await page.texts(E("setup-word"))).length === 24, "the recovery phrase", 60000);
  const words = await page.texts(E("setup-word"));
  assert.equal(await drv.execute("return document.querySelector(arguments[0]).disabled", [E("setup-done")]), true);
  await page.click(E("setup-saved"));
  await page.click(E("setup-done"));
  await page.until(async () => !(await page.exists(E("setup-phrase"))), "the phrase step to close");
  assert.ok((await page.toasts()).includes("Sync is on — the first sync is already running"));
  assert.equal((await page.texts(E("setup-word"))).length, 0);
  const body = await drv.execute("return document.body.textContent");
  assert.equal(body.includes(words.join(" ")), false, "the phrase is gone from the page");

  // The first pass ends idle; the back end agrees with the page.
  await page.until(async () => (await page.text(E("sync-title"))) === "Synced", "the synced banner", 90000);
  const state = (await drv.call("sync_state")).value;
  assert.equal(state.status, "idle");
  assert.notEqual(state.vault, null);
  assert.ok((await page.text(E("sync-last"))).startsWith("Last successful sync:"));

  // The linked config stays in the list with why it is not synced, and the link's target is
  // untouched.
  const linked = () => drv.execute(`
    const row = [...document.querySelectorAll('[data-testid="sync-item"]')]
      .find((r) => r.querySelector('[data-testid="sync-item-title"]')?.textContent === "~/.ssh/config");
    return row ? [row.querySelector('[data-testid="item-status"]')?.textContent,
                  row.querySelector('[data-testid="sync-item-reason"]')?.textContent,
                  !!row.querySelector('[data-testid="policy-select"]')] : null;`);
  await page.until(async () => (await linked()) !== null, "the linked config in the item list", 60000);
  assert.deepEqual(await linked(), ["Not synced", `${join(drv.home, ".ssh/config")} is a symlink and is not synced`, false]);
  assert.equal(readFileSync(join(drv.home, "dotfiles/ssh_config"), "utf8"), DOT_CONFIG);
  // The same in Russian.
  await page.language("ru");
  await page.click(E("settings-nav-sync"));
  await page.until(async () => (await linked())?.[0] === "Не синхронизируется", "the Russian item list", 60000);
  assert.deepEqual(await linked(), ["Не синхронизируется", `${join(drv.home, ".ssh/config")} — символическая ссылка, она не синхронизируется`, false]);
  await page.language("en");
  await page.click(E("settings-nav-sync"));

  // This computer is in the device list, with its badge and without Revoke.
  await page.until(async () => (await page.texts(E("device-row"))).length >= 1, "the device list", 60000);
  const rows = await page.texts(E("device-row"));
  assert.equal(rows.length, 1);
  assert.ok(rows[0].includes("This computer"));
  assert.equal(await page.exists(E("device-revoke")), false);
  await page.click(E("devices-refresh"));
  await page.until(async () => (await page.texts(E("device-row"))).length === 1, "the list after Refresh");

  // Lock on this computer, then unlock with the password in the banner.
  await dismissToasts();
  await page.click(E("security-lock"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Vault is locked", "the locked banner", 60000);
  assert.equal(await page.exists(E("sync-auto")), false);
  assert.equal(await drv.execute("return document.querySelector(arguments[0]).disabled", [E("security-change")]), true);
  await page.fill(E("unlock-password"), "wrong-password-123");
  await page.click(E("unlock-submit"));
  await page.until(async () => (await page.text(E("unlock-error"))) !== null, "the wrong-password error", 60000);
  assert.equal(await page.text(E("unlock-error")), "Wrong password or recovery phrase.");
  await page.fill(E("unlock-password"), PASSWORD);
  await page.click(E("unlock-submit"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Synced", "the unlocked vault", 90000);

  // Sync now runs a pass and comes back to Synced.
  await page.click(E("sync-now"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Synced" && !(await page.exists(E("sync-now-error"))), "a second pass", 90000);
});
