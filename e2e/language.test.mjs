// Texts in the real window: a language switch redraws what is already shown (file rows drawn in
// English take the Russian sizes and dates, a host card's connect error is drawn in Russian), a
// keyboard-interactive prompt without instructions names its connection, and an update check
// against a plain http server names the address as the cause.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startPeers, writeSshFixture } from "./peers.mjs";
import { pageOf, E } from "./page.mjs";

let drv;
let peers;
let page;
// A day of 12 or less reads wrongly in the other language's order.
const WHEN = new Date(2026, 2, 5, 6, 48);
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({
    prepare: (home) => {
      writeSshFixture(home, peers.info);
      appendFileSync(join(home, ".ssh/config"),
        `\nHost kbd-host\n  HostName 127.0.0.1\n  Port ${peers.info.mainPort}\n  User ${peers.info.kbdUser}\n  PubkeyAuthentication no\n`);
      writeFileSync(join(home, ".ssh/known_hosts"), `[127.0.0.1]:${peers.info.mainPort} ${peers.info.mainHostKey}\n`, { flag: "a", mode: 0o600 });
      const data = join(home, ".local/share/com.orvendale.tessivar");
      mkdirSync(data, { recursive: true, mode: 0o700 });
      writeFileSync(join(data, "account.json"), JSON.stringify({ version: 1, server: "http://127.0.0.1:9", deviceId: "5f0c6d2e-8a3b-4c1d-9e7f-0a1b2c3d4e5f" }));
      writeFileSync(join(home, "report.txt"), Buffer.alloc(2867, 120));
      utimesSync(join(home, "report.txt"), WHEN, WHEN);
    },
  });
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
});

const ROW = `${E("pane-0")} [data-testid="file-row"][data-path$="/report.txt"]`;
const cells = () => drv.execute(`return [...document.querySelectorAll(arguments[0] + ' [role="gridcell"]')].slice(1, 3).map((c) => c.textContent)`, [ROW]);
const cardStatus = () => page.text(`${E("host-card-pw-host")} ${E("host-status-text")}`);

test("rows and host cards already drawn follow a switch to Russian at once", async () => {
  await page.language("en");
  await page.click(E("tab-sftp"));
  await page.until(() => page.exists(ROW), "the file row");
  assert.deepEqual(await cells(), ["2.8 KB", "03/05/2026, 06:48"]);

  // A declined password prompt ends the connect as cancelled: the card says so.
  await page.click(E("tab-connections"));
  await page.openCard("pw-host");
  await page.until(() => page.exists(E("secret-dialog")), "the password prompt");
  await page.click(E("secret-decline"));
  await page.until(async () => (await cardStatus()) === "Cancelled.", "the cancelled card");

  await page.language("ru");
  await page.click(E("tab-sftp"));
  assert.deepEqual(await cells(), ["2,8 KB", "05.03.2026, 06:48"]);
  await page.click(E("tab-connections"));
  assert.equal(await cardStatus(), "Отменено.");
  await page.language("en");
  assert.equal(await cardStatus(), "Cancelled.");
});

test("a keyboard-interactive prompt without instructions names its connection", async (t) => {
  if (process.getuid?.() !== 0) return t.skip("the keyboard-interactive user exists only when the suite runs as root");
  const target = `${peers.info.kbdUser}@127.0.0.1:${peers.info.mainPort}`;
  for (const [lang, title, description] of [
    ["en", "Sign in to the server", `Connection “kbd-host” (${target})`],
    ["ru", "Вход на сервер", `Подключение «kbd-host» (${target})`],
  ]) {
    await page.language(lang);
    await page.click(E("tab-connections"));
    await page.openCard("kbd-host");
    await page.until(() => page.exists(E("secret-dialog")), "the keyboard-interactive prompt");
    assert.equal(await page.text(E("secret-title")), title);
    assert.equal(await page.text(E("secret-description")), description);
    await page.click(E("secret-decline"));
    await page.until(async () => !(await page.exists(E("secret-dialog"))), "the prompt closed");
  }
  await page.language("en");
});

test("after a wrong keyboard-interactive answer the password prompt says it was wrong, and nothing of keys", async (t) => {
  if (process.getuid?.() !== 0) return t.skip("the keyboard-interactive user exists only when the suite runs as root");
  for (const [lang, wrong] of [["en", "Wrong password, try again."], ["ru", "Неверный пароль, попробуйте ещё раз."]]) {
    await page.language(lang);
    await page.click(E("tab-connections"));
    await page.openCard("kbd-host");
    await page.until(() => page.exists(E("secret-field-0")), "the keyboard-interactive prompt");
    await page.type(E("secret-field-0"), "not the password");
    await page.click(E("secret-submit"));
    await page.until(async () => /@127\.0\.0\.1$/.test((await page.text(E("secret-title"))) ?? ""), "the password prompt");
    assert.equal(await page.text(E("secret-retry")), wrong);
    assert.equal(await page.exists(E("secret-description")), false);
    await page.click(E("secret-decline"));
    await page.until(async () => !(await page.exists(E("secret-dialog"))), "the prompt closed");
  }
  await page.language("en");
});

test("an update check against a plain http server says the address is the cause", async () => {
  await page.click(E("settings-menu"));
  await page.click(E("menu-settings"));
  await page.click(E("settings-nav-about"));
  await page.click(E("update-check"));
  await page.until(async () => /^Could not check for updates: /.test((await page.text(E("update-status"))) ?? ""), "the check's failure");
  assert.equal(await page.text(E("update-status")), "Could not check for updates: the server address uses http — updates are checked only over https");
});
