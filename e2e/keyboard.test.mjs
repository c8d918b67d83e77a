// Where the keyboard goes after a dialog, a drawer or a pop-over closes, with real keys and
// clicks (xdotool on the Xvfb display): a file dialog gives it back to its list, the host drawer
// and the sign-in dialog to the control that opened them, and a terminal opened from the host
// picker takes it from the picker's "+" button. In Russian and the dark theme. Then: the
// changed-key alert holds the keyboard (Russian and English); menu items and buttons that take
// their own control away leave it on what takes its place; dialogs open on their first field.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { startPeers, writeAccountFile, writeSshFixture } from "./peers.mjs";
import { pageOf, E } from "./page.mjs";
import { clickOn, hasXdotool, press, programWindow, typeText } from "./xdo.mjs";

let drv;
let peers;
let win;
let page;
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({
    prepare: (home) => {
      writeSshFixture(home, peers.info);
      // An account file with a server that is never reached: the sign-in waits for the browser.
      writeAccountFile(home, "https://127.0.0.1:9");
      mkdirSync(join(home, "work"), { recursive: true });
      writeFileSync(join(home, "work/notes.txt"), "notes\n");
    },
    // The browser "opens" and never comes back: the sign-in dialog stays at its waiting step.
    env: { BROWSER: "/bin/true" },
  });
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
  if (hasXdotool()) win = await programWindow();
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
});

// The test id of the element with the keyboard (or of the nearest element around it that has one).
const focused = () => drv.execute(`const a = document.activeElement;
  if (!a || a === document.body) return "body";
  return a.dataset.testid ?? a.closest("[data-testid]")?.dataset.testid ?? a.tagName`);
const keyboardOn = (id, what) => waitFor(async () => (await focused()) === id, { what: `${what} (the keyboard is on ${id})`, timeout: 15000 })
  .catch(async (e) => { throw new Error(`${e.message}; it is on ${await focused()}`); });
const gone = (id) => page.until(async () => !(await page.exists(E(id))), `${id} closed`);

test("a file dialog closed by any key or button gives the keyboard back to its list", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  // This flow runs in Russian and the dark theme (the others mostly in English and light).
  await page.language("ru");
  await page.theme(true);
  await page.click(E("tab-sftp"));
  const list = `${E("pane-0")} ${E("file-list")}`;
  await page.until(() => page.exists(`${E("pane-0")} [data-testid="file-row"][data-path$="/work"]`), "the home folder");
  const cases = [
    { keys: ["F7"], dialog: "new-folder-dialog", close: "Escape" },
    { keys: ["F7"], dialog: "new-folder-dialog", close: "name-cancel" },
    { keys: ["F2"], dialog: "rename-dialog", close: "Escape" },
    { keys: ["F2"], dialog: "rename-dialog", close: "name-cancel" },
    // (F8 and Delete on a local pane move to the trash at once; on a server they ask in this dialog.)
    { keys: ["shift+Delete"], dialog: "delete-dialog", close: "Escape" },
    { keys: ["shift+Delete"], dialog: "delete-dialog", close: "delete-cancel" },
  ];
  // One click: the keyboard must stay on the list from one dialog to the next.
  await clickOn(drv, win, `${E("pane-0")} [data-testid="file-row"][data-path$="/work"]`);
  await keyboardOn("file-list", "a click on a row");
  for (const c of cases) {
    press(...c.keys);
    await page.until(() => page.exists(E(c.dialog)), c.dialog);
    // The dialog holds the keyboard before a key is meant for it.
    await page.until(() => drv.execute("return !!document.activeElement?.closest(arguments[0])", [E(c.dialog)]), `the keyboard in ${c.dialog}`);
    if (c.close === "Escape") press("Escape");
    else await clickOn(drv, win, E(c.close));
    await gone(c.dialog);
    await keyboardOn("file-list", `${c.keys} closed by ${c.close}`);
    assert.equal(await drv.execute("return document.activeElement === document.querySelector(arguments[0])", [list]), true);
  }
  // The list takes keys again at once (F7 opens the dialog); a confirmed new folder ends on the list too.
  press("F7");
  await page.until(() => page.exists(E("new-folder-dialog")), "the new-folder dialog");
  typeText("made");
  press("Return");
  await gone("new-folder-dialog");
  await keyboardOn("file-list", "a created folder");
});

test("the host drawer closed unchanged gives the keyboard back to what opened it", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await page.click(E("tab-connections"));
  await page.until(() => page.exists(E("host-card-pw-host")), "the host cards");
  await clickOn(drv, win, E("hosts-new-host"));
  await page.until(() => page.exists(E("host-drawer")), "the drawer");
  press("Escape");
  await gone("host-drawer");
  await keyboardOn("hosts-new-host", "the new-host drawer closed by Escape");

  await drv.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [`${E("host-card-pw-host")} ${E("host-edit")}`]);
  await clickOn(drv, win, `${E("host-card-pw-host")} ${E("host-edit")}`);
  await page.until(() => page.exists(E("host-drawer")), "the edit drawer");
  await clickOn(drv, win, E("drawer-cancel"));
  await gone("host-drawer");
  await keyboardOn("host-edit", "the edit drawer closed by Cancel");
  assert.equal(await drv.execute("return !!document.activeElement.closest(arguments[0])", [E("host-card-pw-host")]), true);
});

test("the sign-in dialog cancelled with Escape gives the keyboard back to Sign in with browser", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  if (!(await page.exists(E("account-sign-in")))) await page.click(E("account-card"));
  await page.until(() => page.exists(E("account-sign-in")), "the account section");
  await clickOn(drv, win, E("account-sign-in"));
  await page.until(() => page.exists(E("signin-dialog")), "the sign-in dialog");
  press("Escape");
  await gone("signin-dialog");
  await keyboardOn("account-sign-in", "the cancelled sign-in");
  assert.equal(await drv.execute("return document.activeElement.disabled"), false);
});

test("a terminal opened from the host picker takes the keyboard from the + button", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const workspace = () => page.workspace();
  const opened = (key) => page.until(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [key]))?.state === "open", "an open terminal");
  // The first terminal: a password host (the host key is trusted, the password typed).
  await clickOn(drv, win, E("new-terminal"));
  await page.until(() => page.exists(E("host-picker-input")), "the host picker");
  typeText("pw-host");
  press("Return");
  await page.until(() => page.exists(E("hostkey-dialog")), "the host-key dialog");
  await clickOn(drv, win, E("hostkey-trust"));
  await page.until(() => page.exists(E("secret-dialog")), "the password dialog");
  await page.type(E("secret-field-0"), peers.info.password);
  await clickOn(drv, win, E("secret-submit"));
  const first = await page.until(async () => { const w = await workspace(); return w.terminals.find((x) => x.key === w.activeTerminal); }, "the first tab");
  await opened(first.key);
  await keyboardOn("terminal-screen", "the first terminal");

  // Another terminal on the same host, chosen with Enter on the picker's first row.
  await clickOn(drv, win, E("new-terminal"));
  await page.until(() => page.exists(E("host-picker-row-again")), "the Another terminal row");
  press("Return");
  await page.until(async () => (await page.exists(E("secret-dialog"))) || (await workspace()).terminals.length === 2, "the password dialog or the tab", 20000)
    .catch(async (e) => { await page.shot(); throw new Error(`${e.message}; the keyboard is on ${await focused()}`); });
  if (await page.exists(E("secret-dialog"))) {
    await page.type(E("secret-field-0"), peers.info.password);
    press("Return");
  }
  const second = await page.until(async () => { const w = await workspace(); return w.terminals.length === 2 && w.terminals.find((x) => x.key === w.activeTerminal); }, "the second tab");
  await opened(second.key);
  await keyboardOn("terminal-screen", "the second terminal");
  assert.equal(await drv.execute("return !!document.activeElement.closest(arguments[0])", [E(`terminal-${second.key}`)]), true);
  // A Space typed now reaches the shell, not the + button.
  const stats = () => drv.execute("return window.__tvProbe.terminalText(arguments[0], 5)", [second.key]);
  await page.until(async () => /\$\s*$/.test((await stats()) ?? ""), "the shell prompt");
  press("space", "e", "c", "h", "o", "space", "k", "e", "p", "t", "Return");
  await page.until(async () => /^kept$/m.test((await stats()) ?? ""), "the typed command's output");
  assert.equal(await page.exists(E("host-picker")), false);
});

// The first page's menu and pop-over triggers start as plain buttons that swap in the real ones
// at the first touch (and the menu code loads only after the first paint): the very first press,
// right click or key on each must still open what it opens.
test("the first press, right click or key on each menu trigger of a fresh page opens its menu", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  // A terminal tab's menu, never opened before: a right click on the tab.
  const { terminals } = await page.workspace();
  assert.ok(terminals.length > 0, "the terminals of the flow above");
  await clickOn(drv, win, E(`tab-item-${terminals[0].key}`), { button: 3 });
  await page.until(() => page.exists(E("terminal-tab-menu")), "the terminal tab's menu");
  press("Escape");
  await gone("terminal-tab-menu");

  const card = E("host-card-pw-host");
  const cases = [
    { trigger: E("settings-menu"), opens: "settings-menu-content" },
    { trigger: E("hosts-add-menu"), opens: "hosts-new-group" },
    { trigger: `${card} ${E("host-more")}`, opens: "host-menu" },
    { trigger: card, button: 3, opens: "host-context-menu" },
    { trigger: E("new-terminal"), opens: "host-picker" },
    { trigger: E("hosts-terminal"), opens: "host-picker" },
    // The keyboard reaching the plain button, then Enter (a menu) or Space.
    { trigger: E("settings-menu"), keys: ["Return"], opens: "settings-menu-content" },
    { trigger: `${card} ${E("host-more")}`, keys: ["Down"], opens: "host-menu" },
    { trigger: E("new-terminal"), keys: ["space"], opens: "host-picker" },
  ];
  const firstTouch = async (c, shown) => {
    const what = `${c.trigger} ${c.keys ? c.keys.join("+") : `button ${c.button ?? 1}`}`;
    // A fresh page: every trigger is plain again.
    await drv.execute("location.reload()");
    await waitForPage(drv);
    // (The page comes back on the view shown before: the terminals', now without tabs.)
    await page.click(E("tab-connections"));
    await page.until(() => drv.execute("return document.querySelector(arguments[0])?.getClientRects().length > 0", [shown]), `${shown} shown`);
    assert.equal(await page.exists(E(c.opens)), false);
    if (c.keys) {
      await drv.execute("document.querySelector(arguments[0]).focus()", [c.trigger]);
      press(...c.keys);
    } else {
      await clickOn(drv, win, c.trigger, { button: c.button ?? 1 });
    }
    await page.until(() => page.exists(E(c.opens)), `${c.opens} after ${what}`)
      .catch(async (e) => { throw new Error(`${e.message}; the keyboard is on ${await focused()}`); });
    press("Escape");
    await gone(c.opens);
  };
  for (const c of cases) await firstTouch(c, card);

  // A group's card: its ... button and a right click on it.
  await page.click(E("hosts-add-menu"));
  await page.click(E("hosts-new-group"));
  await page.until(() => page.exists(E("group-name")), "the group editor");
  await page.fill(E("group-name"), "menus");
  await page.click(E("group-submit"));
  const group = await page.until(() => drv.execute("return document.querySelector('[data-testid^=group-card-]')?.dataset.testid"), "the group card");
  const groupCard = E(group);
  for (const c of [
    { trigger: `${groupCard} ${E("group-more")}`, opens: "group-menu-edit" },
    { trigger: groupCard, button: 3, opens: "group-menu-edit" },
    { trigger: `${groupCard} ${E("group-more")}`, keys: ["Return"], opens: "group-menu-edit" },
  ]) await firstTouch(c, groupCard);
});

// The alert of a changed server key holds the keyboard like any dialog: a second Enter must not
// connect to that server again, and Tab must not walk the page behind it. From a card in
// Russian, then from a row in English.
test("the changed-key alert takes the keyboard, keeps Tab inside and gives it back to the card or row", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const inAlert = () => drv.execute(`return !!document.activeElement?.closest('[data-testid="hostkey-changed"]')`);
  // The refused connects logged after the entry `since`.
  const refusals = async (since) => (await page.workspace()).log.filter((e) => e.id > since && e.alias === "changed-host" && e.level === "error").length;
  const cases = [
    { lang: "ru", mode: "grid", item: "host-card-changed-host", title: "Ключ сервера changed-host изменился", close: "Return" },
    { lang: "en", mode: "list", item: "host-row-changed-host", title: "The key of server changed-host has changed", close: "Escape" },
  ];
  for (const c of cases) {
    await page.language(c.lang);
    await page.click(E("tab-connections"));
    await page.click(E(`hosts-view-${c.mode}`));
    await page.until(() => page.exists(E(c.item)), c.item);
    await clickOn(drv, win, E(c.item), { text: "changed-host" });
    await keyboardOn(c.item, `a click on ${c.item}`);
    const since = (await page.workspace()).log.at(-1)?.id ?? 0;
    press("Return");
    await page.until(() => page.exists(E("hostkey-changed")), "the changed-key alert", 30000);
    assert.equal(await page.text(`${E("hostkey-changed")} h2`), c.title);
    assert.deepEqual(await drv.execute(`const a = document.querySelector('[data-testid="hostkey-changed"]');
      return [a.getAttribute("role"), a.getAttribute("aria-modal")]`), ["alertdialog", "true"]);
    await keyboardOn("hostkey-changed-ok", "the opened alert");
    for (let i = 0; i < 4; i++) {
      press("Tab");
      await page.until(inAlert, `Tab ${i + 1} stays in the alert`).catch(async (e) => { throw new Error(`${e.message}; it is on ${await focused()}`); });
    }
    press("shift+Tab");
    await page.until(inAlert, "shift+Tab stays in the alert");
    await drv.execute("document.querySelector(arguments[0]).focus()", [E("hostkey-changed-ok")]);
    press(c.close);
    await gone("hostkey-changed");
    await keyboardOn(c.item, `the alert closed by ${c.close}`);
    // One refused connect for one Enter: the keys reached the alert, not the item behind it.
    assert.equal(await refusals(since), 1);
    assert.equal(await page.exists(E("hostkey-changed")), false);
  }
  await page.click(E("hosts-view-grid"));
});

// Whether the element is what a click at its centre meets (a menu is placed a moment after it is drawn).
const onTop = (selector) => drv.execute(`const el = document.querySelector(arguments[0]);
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));`, [selector]);

// Opens the host menu of a card with a real click and chooses an item in it.
async function fromHostMenu(alias, itemId) {
  const more = `${E(`host-card-${alias}`)} ${E("host-more")}`;
  await drv.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [more]);
  await clickOn(drv, win, more);
  await page.until(() => onTop(E(itemId)), `${itemId} in the host menu`);
  await clickOn(drv, win, E(itemId));
  await gone("host-menu");
}

test("a menu item or button that takes its own control away leaves the keyboard on what takes its place", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const hosts = async () => {
    await page.click(E("tab-connections"));
    await page.click(E("nav-hosts"));
    await page.until(() => page.exists(E("host-card-pw-host")), "the host cards");
  };
  // The host menu's Diagnostics… shows that page, its target field with the keyboard.
  await hosts();
  await fromHostMenu("pw-host", "host-menu-diagnose");
  await keyboardOn("diag-target", "Diagnostics… from the host menu");
  assert.equal(await page.value(E("diag-target")), "pw-host");
  press("Escape");

  // "Open ~/.ssh/config" from the add menu: the editor takes the keyboard; in the form, the
  // block's first field, and "Open in ~/.ssh/config" of a host shows that host's block.
  await hosts();
  await clickOn(drv, win, E("hosts-add-menu"));
  await page.until(() => onTop(E("hosts-open-config")), "the add menu");
  await clickOn(drv, win, E("hosts-open-config"));
  const inEditor = ["config-text", "config-patterns"];
  await page.until(async () => inEditor.includes(await focused()), "the keyboard in the editor")
    .catch(async (e) => { throw new Error(`${e.message}; it is on ${await focused()}`); });
  if ((await focused()) === "config-text") {
    await page.click(E("config-mode-form"));
    await hosts();
    await clickOn(drv, win, E("hosts-add-menu"));
    await page.until(() => onTop(E("hosts-open-config")), "the add menu");
    await clickOn(drv, win, E("hosts-open-config"));
    await keyboardOn("config-patterns", "the form editor opened");
  }
  await hosts();
  await fromHostMenu("changed-host", "host-menu-open-config");
  await keyboardOn("config-patterns", "Open in ~/.ssh/config");
  await page.until(async () => (await drv.execute("return document.activeElement.value")) === "changed-host", "the host's own block");

  // The new key's dialog opens on its type, and its Create gives way to the created key's Done.
  await page.click(E("tab-connections"));
  await page.click(E("nav-keychain"));
  await page.until(() => drv.execute("return document.querySelector(arguments[0])?.disabled === false", [E("keychain-create")]), "the keychain");
  await clickOn(drv, win, E("keychain-create"));
  await page.until(() => page.exists(E("key-generate")), "the new key's dialog");
  await keyboardOn("key-type-ed25519", "the new key's dialog opened");
  await clickOn(drv, win, E("key-generate-create"));
  await page.until(() => page.exists(E("key-created")), "the created key", 30000);
  await keyboardOn("key-created-done", "the created key's view");
  press("Return");
  await gone("key-created");
  await keyboardOn("keychain-create", "the created key's view closed");
  // The key moved to the trash takes its card away: Create key takes the keyboard.
  const trash = `[data-testid="key-card"][data-name="id_ed25519"] ${E("key-delete")}`;
  await drv.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [trash]);
  await clickOn(drv, win, trash);
  await page.until(() => onTop(E("key-delete-dialog-confirm")), "the trash question");
  await clickOn(drv, win, E("key-delete-dialog-confirm"));
  await gone("key-delete-dialog");
  await page.until(async () => !(await page.exists('[data-testid="key-card"][data-name="id_ed25519"]')), "the key gone");
  await keyboardOn("keychain-create", "the key moved to the trash");
});

test("dialogs and the host drawer open on their first field or choice, not on their close button", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await page.click(E("tab-connections"));
  await page.click(E("nav-hosts"));
  await page.until(() => page.exists(E("host-card-pw-host")), "the host cards");
  const cases = [
    { item: "host-menu-look", dialog: "look-dialog", first: "os-auto" },
    { item: "host-menu-theme", dialog: "theme-dialog", first: "theme-choice-default" },
    { item: "host-menu-edit", dialog: "host-drawer", first: "config-patterns" },
  ];
  for (const c of cases) {
    await fromHostMenu("pw-host", c.item);
    await page.until(() => page.exists(E(c.dialog)), c.dialog);
    await keyboardOn(c.first, `${c.dialog} opened`);
    press("Escape");
    await gone(c.dialog);
    await keyboardOn("host-more", `${c.dialog} closed`);
  }
  // A chosen OS is the choice the dialog opens on.
  await fromHostMenu("pw-host", "host-menu-look");
  await page.until(() => page.exists(E("os-ubuntu")), "the OS choices");
  await clickOn(drv, win, E("os-ubuntu"));
  await clickOn(drv, win, E("look-save"));
  await gone("look-dialog");
  await fromHostMenu("pw-host", "host-menu-look");
  await keyboardOn("os-ubuntu", "the dialog opened on a chosen OS");
  press("Escape");
  await gone("look-dialog");

  // The drawer's "whole config" shows the editor, which takes the keyboard on the host's block.
  await fromHostMenu("pw-host", "host-menu-edit");
  await keyboardOn("config-patterns", "the edit drawer");
  await clickOn(drv, win, E("drawer-whole-config"));
  await gone("host-drawer");
  await page.until(async () => (await focused()) === "config-patterns" && (await drv.execute("return document.activeElement.value")) === "pw-host",
    "the keyboard on the host's block in the editor").catch(async (e) => { throw new Error(`${e.message}; it is on ${await focused()}`); });

  // A host deleted from its drawer takes its card away: New host takes the keyboard.
  await page.click(E("nav-hosts"));
  await fromHostMenu("behind", "host-menu-edit");
  await keyboardOn("config-patterns", "the edit drawer of behind");
  await drv.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", [`${E("host-drawer")} ${E("config-delete-block")}`]);
  await page.until(() => onTop(`${E("host-drawer")} ${E("config-delete-block")}`), "the drawer's Delete block");
  await clickOn(drv, win, `${E("host-drawer")} ${E("config-delete-block")}`);
  await page.until(() => onTop(E("config-delete-dialog-confirm")), "the delete question");
  await clickOn(drv, win, E("config-delete-dialog-confirm"));
  await page.until(() => page.exists(E("drawer-removed")), "the removed block");
  await clickOn(drv, win, E("drawer-save"));
  await gone("host-drawer");
  await page.until(async () => !(await page.exists(E("host-card-behind"))), "the deleted host's card gone");
  await keyboardOn("hosts-new-host", "the deleted host");
});
