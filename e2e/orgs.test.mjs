// Organizations in the real window against the fake account service, which lists one
// organization with this user as its editor (TV_FAKE_ORG): set up personal sync, create the organization's
// vault, add a key from ~/.ssh and install it again from the organization; then delete the
// personal vault and set it up again, which loses the organization's key, and recreate the
// organization's vault.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";
import { E, pageOf } from "./page.mjs";

const ORG_ID = "7d444840-9dc0-41a7-8a0c-1e5b9a6e3f10";
let drv;
let fake;
let page;

before(async () => {
  process.env.TV_FAKE_ORG = `${ORG_ID}|Acme Ops|acme`;
  fake = await startFakeAccount();
  drv = await Driver.start({
    prepare: (home) => {
      writeAccountFile(home, fake.url);
      mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
      execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "team key", "-f", join(home, ".ssh/id_team")]);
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

const PASSWORD = "correct-horse-battery-staple-42";
const missing = (reply) => reply?.ok === false && /^Command \S+ not found$/.test(String(reply.error));

async function setUpSync() {
  await page.click(E("sync-setup"));
  await page.fill(E("setup-password"), PASSWORD);
  await page.fill(E("setup-again"), PASSWORD);
  await page.click(E("setup-create"));
  await page.until(async () => (await page.texts(E("setup-word"))).length === 24, "the recovery phrase", 60000);
  await page.click(E("setup-saved"));
  await page.click(E("setup-done"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Synced", "the synced banner", 90000);
  await dismissToasts();
}

const stage = () => page.text(`${E("org-card")} ${E("org-stage")}`);

async function dismissToasts() {
  // In one script: a notice may time out between finding its button and clicking it.
  await drv.execute(`for (const b of document.querySelectorAll('[data-testid="toast"] > button')) b.click();`);
  await page.until(async () => !(await page.exists(E("toast"))), "the notices to close");
}

test("organizations: create the vault, add a key from ~/.ssh, install it", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  if (missing(await drv.call("org_list")) || missing(await drv.call("sync_state"))) {
    return t.skip("this build has no organization or sync commands");
  }
  await page.click(E("account-card"));
  await page.click(E("account-sign-in"));
  await page.until(async () => (await page.text(E("account-name"))) === "Ada Lovelace", "the signed-in user", 60000);

  // Without a personal vault the section asks for it first and leads there.
  await page.click(E("settings-nav-orgs"));
  await page.until(async () => (await page.exists(E("orgs-vault-first"))), "the set-up-first row", 60000);
  await page.click(E("orgs-open-sync"));
  await setUpSync();

  // The organization has no vault yet; this editor creates it.
  await page.click(E("settings-nav-orgs"));
  await page.until(async () => (await page.text(`${E("org-card")} ${E("org-stage")}`)) === "No vault", "the organization card", 60000);
  assert.equal(await page.text(E("org-name")), "Acme Ops");
  assert.ok((await page.text(E("org-fingerprint-value"))).match(/^[0-9a-f]{4}( [0-9a-f]{4}){7}$/));
  await page.click(E("org-action"));
  await page.until(async () => (await page.text(`${E("org-card")} ${E("org-stage")}`)) === "Available", "the ready stage", 60000);
  await page.until(async () => await page.exists(E("org-keys-empty")), "the empty key list", 60000);
  await dismissToasts();

  // Add the key from ~/.ssh; the dialog shows the name colleagues get.
  await page.click(E("org-key-add"));
  await page.click('[data-testid="org-add-choice"][data-key="id_team"]');
  assert.equal(await page.text(E("org-add-install-as")), "Colleagues get it installed as ~/.ssh/acme_id_team.");
  await page.click(E("org-add-confirm"));
  await page.until(async () => (await page.texts(E("org-key-name"))).includes("id_team"), "the shared key", 60000);
  assert.match(await page.text(E("org-card")), /1 key/);
  await dismissToasts();

  // Install it: the back end writes the pair under the organization's prefix.
  await page.click(E("org-key-install"));
  await page.until(async () => await page.exists(E("org-key-installed")), "the installed badge", 60000);
  const path = await drv.execute(`return document.querySelector('[data-testid="org-key-installed"]').getAttribute("title")`);
  assert.equal(path, join(drv.home, ".ssh/acme_id_team"));
  assert.ok(existsSync(path));
  assert.ok((await page.toasts()).includes(`Key installed: ${path}`));
});

test("organizations: a key lost with the personal vault is left by recreating the vault", async (t) => {
  if (!(await page.exists(E("org-key-installed")))) return t.skip("the organization was not set up");
  await dismissToasts();

  // Deleting the personal vault takes this account's key of the organization along; the dialog
  // says this user is its only holder.
  await page.click(E("settings-nav-sync"));
  await page.click(E("security-reset"));
  await page.until(async () => await page.exists(E("reset-last-holder")), "the last-holder warning", 60000);
  await page.fill(E("reset-word"), "DELETE");
  await page.click(E("reset-confirm"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Sync is not set up", "the no-vault banner", 60000);
  await dismissToasts();

  // Set up again: a new identity, for which no wrap of the organization key was made.
  await setUpSync();
  await page.click(E("settings-nav-orgs"));
  await page.until(async () => (await stage()) === "Key lost", "the key-lost stage", 60000);

  await page.click(E("org-recreate"));
  await page.click(E("org-recreate-dialog-confirm"));
  await page.until(async () => (await stage()) === "Available", "the ready stage of the new vault", 60000);
  assert.ok((await page.toasts()).includes("Vault of “Acme Ops” recreated"));
  await page.until(async () => await page.exists(E("org-keys-empty")), "the new vault's empty key list", 60000);
  await dismissToasts();

  // The editor shares the key again, into the new vault.
  await page.click(E("org-key-add"));
  await page.click('[data-testid="org-add-choice"][data-key="id_team"]');
  await page.click(E("org-add-confirm"));
  await page.until(async () => (await page.texts(E("org-key-name"))).includes("id_team"), "the key shared again", 60000);
  assert.match(await page.text(E("org-card")), /1 key/);
});
