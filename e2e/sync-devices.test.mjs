// Two devices on one account: this window, and a second computer played by tessivar-cmd with a
// home of its own. Both change one line of ~/.ssh/config; the window shows the conflict and the
// user keeps this computer's version. Then the second computer is revoked from the device list,
// with real clicks: the keyboard ends on the list, whose row no longer has a Revoke.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { CmdLines, startFakeAccount, TEST_BROWSER, writeAccountFile } from "./peers.mjs";
import { E, pageOf, signInAndSetUpSync } from "./page.mjs";
import { clickOn, hasXdotool, press, programWindow } from "./xdo.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const CMD = join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");
// Typed through WebDriver, which drops Shift here: lower case, digits and unshifted symbols only.
const PASSWORD = "correct-horse-battery-staple-42";

let drv;
let fake;
let page;
let other;
let win;

const sshConfig = (host) => `Host shared\n  HostName ${host}\n  User ada\n`;

// The second computer: one tessivar-cmd process, called a line at a time.
class OtherComputer {
  constructor(server) {
    this.home = mkdtempSync(join(tmpdir(), "tessivar-e2e-other-"));
    writeAccountFile(this.home, server, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
    mkdirSync(join(this.home, ".ssh"), { mode: 0o700 });
    this.child = spawn(CMD, [], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, HOME: this.home, XDG_DATA_HOME: join(this.home, ".local/share"), BROWSER: TEST_BROWSER },
    });
    this.lines = new CmdLines(this.child, "the other computer");
  }
  call(cmd, args = {}) {
    return this.lines.call(cmd, args);
  }
  ok(cmd, args) {
    return this.lines.ok(cmd, args);
  }
  config() {
    try {
      return readFileSync(join(this.home, ".ssh/config"), "utf8");
    } catch {
      return null;
    }
  }
  async stop() {
    this.child.stdin.end();
    await new Promise((r) => (this.child.exitCode !== null ? r() : this.child.once("exit", r)));
    rmSync(this.home, { recursive: true, force: true });
  }
}

before(async () => {
  fake = await startFakeAccount();
  drv = await Driver.start({
    prepare: (home) => {
      writeAccountFile(home, fake.url);
      mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
      writeFileSync(join(home, ".ssh/config"), sshConfig("10.0.0.1"), { mode: 0o600 });
    },
    env: { BROWSER: TEST_BROWSER },
  });
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
  if (hasXdotool()) win = await programWindow();
});
after(async () => {
  await other?.stop();
  await drv?.stop();
  await fake?.stop();
});

const configPath = () => join(drv.home, ".ssh/config");

// Closes the notices in the corner as a user does, so they cover no control.
async function dismissToasts() {
  // In one script: a notice may time out between finding its button and clicking it.
  await drv.execute(`for (const b of document.querySelectorAll('[data-testid="toast"] > button')) b.click();`);
  await page.until(async () => !(await page.exists(E("toast"))), "the notices to close");
}

test("sync: a conflict on one line is settled in the window, and the other computer is revoked", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  const probe = await drv.call("sync_state");
  if (probe?.ok === false && /^Command \S+ not found$/.test(String(probe.error))) return t.skip("no sync engine in this build");

  // This computer signs in and sets up the vault; its config goes up with the first pass.
  await signInAndSetUpSync(page, PASSWORD);
  await page.until(async () => (await page.text(E("sync-title"))) === "Synced", "the synced banner", 90000);

  // The other computer signs in, unlocks with the password and gets the config.
  other = new OtherComputer(fake.url);
  await other.ok("account_login", { onEvent: { $channel: "login" } });
  await waitFor(async () => (await other.call("account_state")).value?.user != null, { what: "the other computer signed in" });
  const unlock = await other.call("sync_unlock", { password: PASSWORD });
  assert.ok(unlock.ok || /unlocked/i.test(String(unlock.error)), `unlock: ${JSON.stringify(unlock.error)}`);
  await other.ok("sync_now");
  await waitFor(async () => other.config()?.includes("HostName 10.0.0.1"), { what: "the config on the other computer" });

  // Both change the same line; the other computer's version reaches the service first.
  writeFileSync(join(other.home, ".ssh/config"), sshConfig("10.0.0.2"), { mode: 0o600 });
  await other.ok("sync_now");
  writeFileSync(configPath(), sshConfig("10.0.0.3"), { mode: 0o600 });
  await page.click(E("sync-now"));

  // The window lists the conflict; keeping this computer's version ends it.
  await page.until(() => page.exists(E("sync-resolve")), "the conflict in the item list", 90000);
  await page.click(E("sync-resolve"));
  await page.until(() => page.exists(E("conflict-local")), "the conflict dialog", 60000);
  await page.click(E("conflict-local"));
  await page.until(async () => !(await page.exists(E("sync-resolve"))), "the conflict settled", 90000);
  assert.match(readFileSync(configPath(), "utf8"), /HostName 10\.0\.0\.3/);
  await other.ok("sync_now");
  await waitFor(async () => other.config()?.includes("HostName 10.0.0.3"), { what: "the kept version on the other computer" });

  // Two devices in the list; the other one has Revoke, and after the confirmation it is gone.
  await page.click(E("devices-refresh"));
  await page.until(async () => (await page.texts(E("device-row"))).length === 2, "both devices", 60000);
  await dismissToasts();
  if (win) {
    // Cancelled, the question gives the keyboard back to Revoke; confirmed, to the list.
    const focused = () => drv.execute("const a = document.activeElement; return a?.dataset.testid ?? a?.closest('[data-testid]')?.dataset.testid ?? 'body'");
    const keyboardOn = (id, what) => page.until(async () => (await focused()) === id, `${what} (the keyboard on ${id})`)
      .catch(async (e) => { throw new Error(`${e.message}; it is on ${await focused()}`); });
    await drv.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [E("device-revoke")]);
    await clickOn(drv, win, E("device-revoke"));
    await page.until(() => page.exists(E("revoke-dialog")), "the revoke question");
    press("Escape");
    await page.until(async () => !(await page.exists(E("revoke-dialog"))), "the question closed");
    await keyboardOn("device-revoke", "the cancelled revoke");
    await clickOn(drv, win, E("device-revoke"));
    await page.until(() => page.exists(E("revoke-confirm")), "the revoke question");
    await clickOn(drv, win, E("revoke-confirm"));
    await keyboardOn("device-list", "the revoked device");
  } else {
    await page.click(E("device-revoke"));
    await page.click(E("revoke-confirm"));
  }
  // It stays in the list, marked revoked, and nothing offers to revoke it again.
  await page.until(async () => !(await page.exists(E("device-revoke"))), "the revoked device", 60000);
  const rows = await page.texts('[data-testid="device-row"][data-device="7c9e6679-7425-40de-944b-e07fc1f90ae7"]');
  assert.equal(rows.length, 1);
  assert.match(rows[0], /Revoked/);
  assert.ok((await page.toasts()).some((x) => /^Device “.+” revoked$/.test(x)), "a notice says so");
});
