// Signing in and out in the real window against the fake account service: the stand-in browser
// (BROWSER) follows the authorize page back to the program's loopback listener.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let drv;
let fake;

before(async () => {
  fake = await startFakeAccount();
  drv = await Driver.start({ prepare: (home) => writeAccountFile(home, fake.url), env: { BROWSER: TEST_BROWSER } });
  await drv.newSession();
  await waitForPage(drv);
});
after(async () => {
  await drv?.stop();
  await fake?.stop();
});

async function find(testid) {
  let id;
  await waitFor(async () => {
    try {
      id = (await drv.cmd("POST", "/element", { using: "css selector", value: `[data-testid="${testid}"]` }))[ELEMENT];
      return Boolean(id);
    } catch {
      return false;
    }
  }, { what: testid });
  return id;
}
const click = async (testid) => drv.cmd("POST", `/element/${await find(testid)}/click`, {});
const text = (testid) => drv.execute(`return document.querySelector('[data-testid="${testid}"]')?.textContent?.trim() ?? null`);
const exists = (testid) => drv.execute(`return !!document.querySelector('[data-testid="${testid}"]')`);
const account = () => JSON.parse(readFileSync(join(drv.home, ".local/share/com.orvendale.tessivar/account.json"), "utf8"));

test("sign in through the browser, see the user, sign out", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  // The card at the foot of Connections leads to the Account settings.
  await click("account-card");
  await find("account-signed-out");
  await waitFor(async () => (await text("settings-hint-account")) !== null, { what: "the sign-in hint" });
  await click("account-sign-in");

  // The browser comes back by itself; the dialog closes and the user shows.
  await waitFor(async () => (await text("account-name")) === "Ada Lovelace", { what: "the signed-in user", timeout: 60000 });
  assert.equal(await text("account-email"), "ada@example.org");
  assert.equal(await text("account-server"), fake.url);
  assert.equal(await exists("signin-dialog"), false);
  assert.equal(await exists("tab-platform"), true);
  assert.equal(await exists("settings-hint-account"), false);
  const stored = account();
  assert.equal(stored.user.id, "u-1");
  assert.equal(typeof stored.sessionId, "string");
  assert.equal(JSON.stringify(stored).includes("at-"), false, "no token in account.json");
  const state = await drv.call("account_state");
  assert.equal(state.value.signedIn, true);

  // Sign out, confirmed in the dialog.
  await click("account-sign-out");
  await find("sign-out-dialog");
  await click("sign-out-confirm");
  await find("account-signed-out");
  await waitFor(async () => !(await exists("tab-platform")), { what: "the panel tab to go" });
  assert.equal(account().user, null);
  assert.equal((await drv.call("account_state")).value.signedIn, false);
});
