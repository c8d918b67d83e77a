// Where the keyboard goes after a step of the account, sync or organization settings takes its
// own button away, with real keys and clicks (xdotool on the Xvfb display) against the fake
// account service, in Russian: the recovery phrase's Done and Unlock leave it on Sync now, Lock
// on the password field, a new organization vault on adding a key (whose dialog opens on its
// first key), and Sign out on Sign in with browser.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";
import { E, pageOf } from "./page.mjs";
import { clickOn, hasXdotool, press, programWindow, typeText } from "./xdo.mjs";

const ORG_ID = "5f0c8a7e-3b1d-4c2e-9a6f-2d7b8e1c4a90";
// Lower case, digits and unshifted symbols: typed the same on any keyboard layout.
const PASSWORD = "plain-keys-for-a-sync-vault-7";

let drv;
let fake;
let page;
let win;

before(async () => {
  process.env.TV_FAKE_ORG = `${ORG_ID}|Keyboard Team|kbd`;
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
  if (hasXdotool()) win = await programWindow();
});
after(async () => {
  await drv?.stop();
  await fake?.stop();
});

// The test id of the element with the keyboard (or of the nearest element around it that has one).
const focused = () => drv.execute(`const a = document.activeElement;
  if (!a || a === document.body) return "body";
  return a.dataset.testid ?? a.closest("[data-testid]")?.dataset.testid ?? a.tagName`);
const keyboardOn = (ids, what) => waitFor(async () => [ids].flat().includes(await focused()), { what: `${what} (the keyboard is on ${ids})`, timeout: 30000 })
  .catch(async (e) => { throw new Error(`${e.message}; it is on ${await focused()}`); });
const gone = (id) => page.until(async () => !(await page.exists(E(id))), `${id} closed`, 60000);
// The banner's action: "Sync now", or the same button while a pass runs.
const SYNC_ACTION = ["sync-now", "sync-running"];

// A real click on the control, once nothing lies over it (the notices in the corner are closed
// as a user closes them).
async function click(id) {
  await drv.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [E(id)]);
  await page.until(async () => {
    const top = await drv.execute(`const el = document.querySelector(arguments[0]);
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`, [E(id)]);
    if (!top) await drv.execute(`for (const b of document.querySelectorAll('[data-testid="toast"] > button')) b.click();`);
    return top;
  }, `nothing over ${id}`);
  await clickOn(drv, win, E(id));
}

test("account, sync and organization steps leave the keyboard on what takes their button's place", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const missing = (reply) => reply?.ok === false && /^Command \S+ not found$/.test(String(reply.error));
  if (missing(await drv.call("org_list")) || missing(await drv.call("sync_state"))) {
    return t.skip("this build has no organization or sync commands");
  }
  await page.language("ru");
  await page.click(E("settings-nav-account"));
  await click("account-sign-in");
  await page.until(async () => (await page.text(E("account-name"))) === "Ada Lovelace", "the signed-in user", 60000);

  // Setting up sync: the password step's Create gives way to the phrase, its Done to Sync now.
  await page.click(E("settings-nav-sync"));
  await page.until(() => page.exists(E("sync-setup")), "Set up sync", 60000);
  await click("sync-setup");
  await keyboardOn("setup-password", "the setup dialog");
  typeText(PASSWORD);
  await click("setup-again");
  typeText(PASSWORD);
  press("Return");
  await page.until(async () => (await page.texts(E("setup-word"))).length === 24, "the recovery phrase", 60000);
  await keyboardOn("setup-copy", "the phrase step");
  await click("setup-saved");
  await click("setup-done");
  await gone("setup-phrase");
  await keyboardOn(SYNC_ACTION, "the phrase's Done");

  // Lock takes itself away: the password field takes the keyboard, and Enter there unlocks.
  await page.until(() => drv.execute("return document.querySelector(arguments[0])?.disabled === false", [E("security-lock")]), "Lock", 60000);
  await click("security-lock");
  await keyboardOn("unlock-password", "Lock");
  typeText(PASSWORD);
  press("Return");
  await gone("unlock-form");
  await keyboardOn(SYNC_ACTION, "Unlock");

  // A new organization vault: its first step, adding a key, takes the keyboard; the dialog
  // opens on the first key, and closed gives the keyboard back to its button.
  await page.click(E("settings-nav-orgs"));
  await page.until(async () => (await page.text(`${E("org-card")} ${E("org-stage")}`)) === "Нет хранилища", "the organization card", 60000);
  await click("org-action");
  await keyboardOn("org-key-add", "Create vault");
  press("Return");
  await page.until(() => page.exists(E("org-add-dialog")), "the add-key dialog");
  await keyboardOn("org-add-choice", "the add-key dialog opened");
  assert.equal(await drv.execute("return document.activeElement.dataset.key"), "id_team");
  press("Escape");
  await gone("org-add-dialog");
  await keyboardOn("org-key-add", "the add-key dialog closed");

  // Sign out takes the whole card away: Sign in with browser takes the keyboard.
  await page.click(E("settings-nav-account"));
  await click("account-sign-out");
  await page.until(() => page.exists(E("sign-out-confirm")), "the sign-out question");
  await click("sign-out-confirm");
  await gone("sign-out-dialog");
  await keyboardOn("account-sign-in", "Sign out");
  assert.equal(await page.text(E("account-sign-in")), "Войти через браузер");
});
