// The main road: the fixture hosts as cards, connect -> trust the host key -> password ->
// terminal, output, exit and Reconnect, a changed host key, a wrong password.
// Runs the real program under WebKitWebDriver against the sshd peers of tests/peers (as root,
// where the password user exists).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Driver, shot, waitFor, waitForPage } from "./webdriver.mjs";
import { MARKUP_ALIAS, startPeers, writeSshFixture } from "./peers.mjs";

let drv;
let peers;
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({ prepare: (home) => writeSshFixture(home, peers.info) });
  await drv.newSession();
  await waitForPage(drv);
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
});

const E = (id) => `[data-testid="${id}"]`;
const find = async (selector) => Object.values(await drv.cmd("POST", "/element", { using: "css selector", value: selector }))[0];
const click = async (selector) => {
  try {
    return await drv.cmd("POST", `/element/${await find(selector)}/click`, {});
  } catch (e) {
    const over = await drv.execute(`const el = document.querySelector(arguments[0]); if (!el) return "missing";
      const r = el.getBoundingClientRect(); const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return top ? top.outerHTML.slice(0, 300) : "nothing"`, [selector]);
    shot();
    throw new Error(`${e.message} clicking ${selector}; on top: ${over}`);
  }
};
const type = async (selector, text) => drv.cmd("POST", `/element/${await find(selector)}/value`, { text });
const exists = (selector) => drv.execute("return !!document.querySelector(arguments[0])", [selector]);
const text = (selector) => drv.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]);
const workspace = () => drv.execute("return window.__tvProbe.workspace()");
// A double click on a card, as the user opens a terminal from it.
const openCard = (alias) => drv.execute(
  `const el = [...document.querySelectorAll('[data-alias]')].find((e) => e.dataset.alias === arguments[0]);
   el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true;`, [alias]);
const ENTER = "\uE007";

async function activeTerminal() {
  const w = await workspace();
  return w.terminals.find((t) => t.key === w.activeTerminal);
}
async function terminalSays(key, pattern, what) {
  return waitFor(async () => pattern.test((await drv.execute("return window.__tvProbe.terminalText(arguments[0])", [key])) ?? ""), { what });
}
// Types as a user does: once the shell shows its prompt.
async function promptShown(key) {
  await terminalSays(key, /\$\s*$/, "the shell prompt");
}
async function typeInTerminal(key, keys) {
  await promptShown(key);
  await type(`[data-testid="terminal-${key}"] .xterm-helper-textarea`, keys);
}

test("the fixture hosts appear as cards; markup stays text; a jump host is not supported", async () => {
  await waitFor(() => exists(E("host-card-pw-host")), { what: "the pw-host card" });
  const aliases = await drv.execute("return [...document.querySelectorAll('[data-alias]')].map((e) => e.dataset.alias)");
  assert.deepEqual(aliases, ["pw-host", "pw-again", "changed-host", "behind", MARKUP_ALIAS]);
  const markup = await drv.execute(
    `const el = [...document.querySelectorAll('[data-alias]')].find((e) => e.dataset.alias === arguments[0]);
     return { alias: el.querySelector('[data-testid=host-alias]').textContent, bold: el.querySelectorAll('b').length };`, [MARKUP_ALIAS]);
  assert.deepEqual(markup, { alias: MARKUP_ALIAS, bold: 0 });
  assert.equal(await text(`${E("host-card-behind")} ${E("host-status")}`), "ProxyJump is not supported yet");
  assert.equal(await drv.execute(`return document.querySelector('${E("host-card-behind")}').getAttribute('aria-disabled')`), "true");
});

test("connect: trust the host key, sign in with the password, and the terminal shows output", async () => {
  await openCard("pw-host");
  await waitFor(() => exists(E("hostkey-dialog")), { what: "the host-key dialog" });
  assert.match(await text(E("hostkey-dialog")), new RegExp(`First connection to 127\\.0\\.0\\.1:${peers.info.mainPort}`));
  assert.match(await text(E("hostkey-fingerprint")), /^SHA256:/);
  await click(E("hostkey-trust"));
  await waitFor(() => exists(E("secret-dialog")), { what: "the password dialog" });
  assert.equal(await text(E("secret-title")), `Password for ${peers.info.pwUser}@127.0.0.1`);
  await type(E("secret-field-0"), peers.info.password);
  await click(E("secret-submit"));
  const tab = await waitFor(activeTerminal, { what: "a terminal tab" });
  assert.equal(tab.alias, "pw-host");
  assert.equal((await workspace()).view, "terminal");
  await waitFor(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [tab.key]))?.state === "open", { what: "open terminal" });
  assert.equal(await exists(E("secret-dialog")), false);
  await typeInTerminal(tab.key, `echo tv-$((6*7))-ok${ENTER}`);
  await terminalSays(tab.key, /tv-42-ok/, "echo output");
});

test("exit shows the ended session with its code, and Reconnect opens a new shell", async () => {
  const tab = await activeTerminal();
  await typeInTerminal(tab.key, `exit 3${ENTER}`);
  await waitFor(async () => (await text(`${E(`terminal-${tab.key}`)} ${E("terminal-ended-text")}`)) === "Session ended (code 3)", { what: "the ended bar" });
  await click(`${E(`terminal-${tab.key}`)} ${E("terminal-reconnect")}`);
  await waitFor(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [tab.key]))?.state === "open", { what: "reopened terminal" });
  assert.equal(await exists(`${E(`terminal-${tab.key}`)} ${E("terminal-ended")}`), false);
  await typeInTerminal(tab.key, `echo again-$((2+3))${ENTER}`);
  await terminalSays(tab.key, /again-5/, "output after Reconnect");
  // The connection was still up: the same session came back, and no prompt was needed.
  assert.equal((await activeTerminal()).sessionId, tab.sessionId);
});

test("the host picker opens another terminal on the same session, labelled by its place", async () => {
  const first = await activeTerminal();
  await click(E("new-terminal"));
  await waitFor(() => exists(E("host-picker-row-again")), { what: "the picker's Another terminal row" });
  assert.match(await text(E("host-picker-row-again")), /Another terminal on “pw-host”/);
  await click(E("host-picker-row-again"));
  await waitFor(async () => (await workspace()).terminals.length === 2, { what: "a second tab" });
  const second = await activeTerminal();
  assert.notEqual(second.key, first.key);
  assert.equal(second.sessionId, first.sessionId);
  assert.equal(await text(E(`tab-terminal-${first.key}`)), "pw-host (1)");
  assert.equal(await text(E(`tab-terminal-${second.key}`)), "pw-host (2)");
  await waitFor(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [second.key]))?.state === "open", { what: "the second terminal" });
});

test("a flood of output keeps the page answering, its queue bounded and every byte delivered", async () => {
  const tab = await activeTerminal();
  const stats = () => drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [tab.key]);
  const before = (await stats()).parsed;
  const FLOOD = 40_000_000;
  await typeInTerminal(tab.key, `yes flood-0123456789-abcdefghijklmnopqrstuvwxyz | head -c ${FLOOD}; echo FLOOD-$((40+2))${ENTER}`);
  let maxPending = 0;
  let answers = 0;
  await waitFor(async () => {
    // Each of these round trips needs the window's main loop: they keep coming back during the flood.
    const s = await stats();
    answers += (await drv.execute("return document.querySelectorAll('[data-alias]').length")) > 0 ? 1 : 0;
    maxPending = Math.max(maxPending, s.pending);
    return /FLOOD-42/.test((await drv.execute("return window.__tvProbe.terminalText(arguments[0], 3)", [tab.key])) ?? "");
  }, { timeout: 120000, interval: 50, what: "the end of the flood" });
  const after = (await stats()).parsed;
  const tail = await drv.execute("return window.__tvProbe.terminalText(arguments[0], 6)", [tab.key]);
  assert.ok(after - before >= FLOOD, `parsed ${after - before} of ${FLOOD} bytes; the terminal shows ${JSON.stringify(tail)}`);
  // The page never holds more than the 2 MiB the bridge lets it have unconfirmed.
  assert.ok(maxPending <= 2 << 20, `the emulator's queue held ${maxPending} bytes`);
  assert.ok(answers > 3, "the page answered while the flood ran");
});

test("a dropped connection shows the sessions as ended; Reconnect signs in again on a new session", async () => {
  const w0 = await workspace();
  const [one, two] = w0.terminals;
  await click(E("tab-connections"));
  await drv.execute(`const el = document.querySelector('[data-testid="host-card-pw-host"]');
    const r = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + 20, clientY: r.y + 20, button: 2 }));`);
  await waitFor(() => exists(E("host-menu-disconnect")), { what: "the host menu" });
  await click(E("host-menu-disconnect"));
  for (const tab of [one, two]) {
    await waitFor(async () => (await text(`${E(`terminal-${tab.key}`)} ${E("terminal-ended-text")}`)) === "Session ended", { what: `tab ${tab.key} ended` })
      .catch(async (e) => {
        const stats = await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [tab.key]);
        throw new Error(`${e.message}; terminal ${JSON.stringify(stats)}, workspace ${JSON.stringify(await workspace())}`);
      });
  }
  await click(E(`tab-terminal-${one.key}`));
  await click(`${E(`terminal-${one.key}`)} ${E("terminal-reconnect")}`);
  await waitFor(() => exists(E("secret-dialog")), { what: "the password dialog" });
  await type(E("secret-field-0"), peers.info.password);
  await click(E("secret-submit"));
  await waitFor(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [one.key]))?.state === "open", { what: "the reconnected terminal" });
  const w1 = await workspace();
  assert.notEqual(w1.terminals[0].sessionId, one.sessionId);
  assert.equal(w1.terminals[1].sessionId, two.sessionId, "the other tab keeps its ended session until its own Reconnect");
  await typeInTerminal(one.key, `echo back-$((3*3))${ENTER}`);
  await terminalSays(one.key, /back-9/, "output on the new session");
});

test("a changed host key shows the alert", async () => {
  await click(E("tab-connections"));
  await openCard("changed-host");
  await waitFor(() => exists(E("hostkey-changed")), { what: "the host-key-changed alert" });
  assert.match(await text(E("hostkey-changed")), /The key of server changed-host has changed/);
  assert.match(await text(E("hostkey-changed")), /known_hosts/);
  assert.match(await text(E("hostkey-changed-actual")), /^SHA256:/);
  await click(E("hostkey-changed-ok"));
  await waitFor(async () => !(await exists(E("hostkey-changed"))), { what: "the alert to close" });
  assert.equal((await workspace()).sessions["changed-host"].state, "error");
});

test("a wrong password shows the retry text; cancelling leaves no dialog", async () => {
  await openCard("pw-again");
  await waitFor(() => exists(E("secret-dialog")), { what: "the password dialog" });
  await type(E("secret-field-0"), "not-the-password");
  await click(E("secret-submit"));
  await waitFor(() => exists(E("secret-retry")), { what: "the retry line" });
  assert.equal(await text(E("secret-retry")), "Wrong password, try again.");
  assert.equal(await drv.execute("return document.querySelector(arguments[0]).value", [E("secret-field-0")]), "");
  await click(E("secret-decline"));
  await waitFor(async () => (await workspace()).sessions["pw-again"]?.state === "error", { what: "the cancelled connect" });
  assert.equal(await exists(E("secret-dialog")), false);
  const w = await workspace();
  assert.equal(w.prompts, 0);
  assert.ok(w.log.some((e) => e.alias === "pw-again" && e.message === "Connection cancelled"));
});
