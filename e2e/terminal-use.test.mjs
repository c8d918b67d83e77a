// A terminal as a person uses it, with a real keyboard and mouse (xdotool on the Xvfb display):
// the keyboard comes back to the host card after a refused host key, the password dialog keeps
// its words whole, Ctrl+Shift+C copies, a selection stays on its text as output scrolls, a click on the tab gives the terminal the keyboard, the
// ended session's Reconnect is readable, and tabs close by their button and by a middle click.
// Host status texts are shown whole on the cards and in the list. Runs against the sshd peers of
// tests/peers (as root, where the password user exists).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { startPeers, writeSshFixture } from "./peers.mjs";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { clickOn, hasXdotool, press, programWindow } from "./xdo.mjs";
import { pageOf } from "./page.mjs";

let drv;
let peers;
let win;
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({ prepare: (home) => writeSshFixture(home, peers.info, { keysFor: ["pw-host"] }) });
  await drv.newSession();
  await waitForPage(drv);
  if (hasXdotool()) win = await programWindow();
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
});

const E = (id) => `[data-testid="${id}"]`;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const find = async (selector) => (await drv.cmd("POST", "/element", { using: "css selector", value: selector }))[ELEMENT];
const click = async (selector) => drv.cmd("POST", `/element/${await find(selector)}/click`, {});
const type = async (selector, text) => drv.cmd("POST", `/element/${await find(selector)}/value`, { text });
const exists = (selector) => drv.execute("return !!document.querySelector(arguments[0])", [selector]);
const workspace = () => drv.execute("return window.__tvProbe.workspace()");
const ENTER = "\uE007";
const focused = () => drv.execute(`const a = document.activeElement;
  return a ? (a.dataset.testid ?? a.closest("[data-testid]")?.dataset.testid ?? a.tagName) : null`);

async function activeTerminal() {
  const w = await workspace();
  return w.terminals.find((t) => t.key === w.activeTerminal);
}
const terminalText = (key, lines) => drv.execute("return window.__tvProbe.terminalText(arguments[0], arguments[1])", [key, lines ?? 200]);
async function terminalSays(key, pattern, what) {
  return waitFor(async () => pattern.test((await terminalText(key)) ?? ""), { what });
}
async function typeInTerminal(key, keys) {
  await terminalSays(key, /\$\s*$/, "the shell prompt");
  await type(`${E(`terminal-${key}`)} .xterm-helper-textarea`, keys);
}
const opened = (key) => waitFor(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [key]))?.state === "open", { what: "an open terminal" });

// WCAG contrast of an element's text against the first opaque background behind it.
const CONTRAST = `
  const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
  const el = document.querySelector(arguments[0]);
  let bg = null;
  for (let e = el; e && !bg; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor); if (c.length === 3 || c[3] > 0.95) bg = c; }
  const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(bg ?? [255, 255, 255])];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);`;

test("host status texts are whole on the cards and in the list", async () => {
  await waitFor(() => exists(E("host-card-behind")), { what: "the cards" });
  const whole = (selector) => drv.execute(`const el = document.querySelector(arguments[0]);
    return { text: el.textContent, cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 }`, [selector]);
  assert.deepEqual(await whole(`${E("host-card-behind")} ${E("host-status-text")}`), { text: "ProxyJump is not supported yet", cut: false });
  await click(E("hosts-view-list"));
  await waitFor(() => exists(E("host-row-behind")), { what: "the list" });
  assert.deepEqual(await whole(`${E("host-row-behind")} ${E("host-status-text")}`), { text: "ProxyJump is not supported yet", cut: false });
  // The row's buttons are drawn over nothing of the state text, which keeps its whole text as a tooltip.
  const [textEnd, buttonsStart, tooltip] = await drv.execute(`const row = document.querySelector(arguments[0]);
    const status = row.querySelector('[data-testid="host-status"]');
    return [status.getBoundingClientRect().right, row.querySelector('[data-testid="host-open-terminal"]').parentElement.getBoundingClientRect().left,
      status.title]`, [E("host-row-behind")]);
  assert.ok(textEnd <= buttonsStart, `the state text ends at ${textEnd}, the buttons start at ${buttonsStart}`);
  assert.match(tooltip, /^ProxyJump is not supported yet/);
  await click(E("hosts-view-grid"));
  await waitFor(() => exists(E("host-card-pw-host")), { what: "the cards again" });
});

test("refusing a host key gives the keyboard back to the card; the password dialog keeps its words whole", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  await clickOn(drv, win, E("host-card-pw-host"), { count: 2 });
  await waitFor(() => exists(E("hostkey-dialog")), { what: "the host-key dialog" });
  await click(E("hostkey-cancel"));
  await waitFor(async () => (await focused()) === "host-card-pw-host", { what: "the keyboard on the card" });
  await waitFor(async () => (await workspace()).sessions["pw-host"]?.state === "error", { what: "the refused connect" });

  // Enter on the card connects again; this time the key is trusted.
  press("Return");
  await waitFor(() => exists(E("hostkey-dialog")), { what: "the host-key dialog again" });
  await click(E("hostkey-trust"));
  await waitFor(() => exists(E("secret-dialog")), { what: "the password dialog" });
  const split = await drv.execute(`const el = document.querySelector(arguments[0]);
    const text = el.firstChild; const out = [];
    for (const m of text.data.matchAll(/\\S+/g)) {
      const r = document.createRange(); r.setStart(text, m.index); r.setEnd(text, m.index + m[0].length);
      if (r.getClientRects().length > 1) out.push(m[0]);
    }
    return { words: out, lines: Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)) };`, [E("secret-description")]);
  assert.ok(split.lines > 1, "the hint wraps in the small dialog");
  assert.deepEqual(split.words, [], "words broken across lines");
  await type(E("secret-field-0"), peers.info.password);
  await click(E("secret-submit"));
  const tab = await waitFor(activeTerminal, { what: "a terminal tab" });
  await opened(tab.key);
});

test("the terminal's input is named in the language shown", async () => {
  const tab = await activeTerminal();
  const input = `${E(`terminal-${tab.key}`)} .xterm-helper-textarea`;
  const label = () => drv.execute("return document.querySelector(arguments[0]).getAttribute('aria-label')", [input]);
  const page = pageOf(drv);
  for (const [lang, text] of [["ru", "Ввод в терминал"], ["en", "Terminal input"]]) {
    await page.language(lang);
    assert.equal(await label(), text);
  }
  await click(E(`tab-terminal-${tab.key}`));
  await waitFor(async () => (await drv.execute("return document.activeElement?.classList.contains('xterm-helper-textarea')")), { what: "the keyboard back in the terminal" });
});

test("Ctrl+Shift+C copies the selection without reaching the shell, and Ctrl+Shift+V pastes it", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const tab = await activeTerminal();
  await typeInTerminal(tab.key, `echo copyme-$((40+2))${ENTER}`);
  await terminalSays(tab.key, /^copyme-42$/m, "the word to copy");
  // The output line, not the command line that also holds it.
  // The buffer holds the line before the renderer has drawn it: wait for the row itself.
  const row = await waitFor(async () => drv.execute(`const rows = [...document.querySelectorAll(arguments[0] + " .xterm-rows > div")];
    return rows.findIndex((r) => r.textContent.trim() === "copyme-42") + 1`, [E(`terminal-${tab.key}`)]),
    { what: "the copied line drawn" });
  await clickOn(drv, win, `${E(`terminal-${tab.key}`)} .xterm-rows > div:nth-child(${row})`, { count: 2, text: "copyme" });
  await waitFor(async () => /copyme/.test(await drv.execute("return window.__tvProbe.terminalSelection(arguments[0])", [tab.key])), { what: "the word selected" });
  const selected = await drv.execute("return window.__tvProbe.terminalSelection(arguments[0])", [tab.key]);
  press("ctrl+shift+c");
  await typeInTerminal(tab.key, "echo pasted-");
  press("ctrl+shift+v");
  await type(`${E(`terminal-${tab.key}`)} .xterm-helper-textarea`, ENTER);
  await terminalSays(tab.key, new RegExp(`^pasted-${selected}$`, "m"), "the pasted word");
  // Ctrl+C would have interrupted the shell and left "^C" behind.
  assert.doesNotMatch(await terminalText(tab.key, 8), /\^C/);
  const font = await drv.execute(`const s = getComputedStyle(document.querySelector(arguments[0] + " .xterm-rows"));
    return [s.fontVariantLigatures, s.fontFeatureSettings]`, [E(`terminal-${tab.key}`)]);
  assert.equal(font[0], "none");
  assert.match(font[1], /"calt" 0/);
});

test("a selection made with the mouse stays drawn over its text while output scrolls it", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const tab = await activeTerminal();
  const screen = E(`terminal-${tab.key}`);
  // A full screen first, so that the word sits at the bottom and later output scrolls it. A key
  // press would end the selection, so the output that scrolls waits for a file instead (the
  // shell runs on this machine).
  const go = join(mkdtempSync(join(tmpdir(), "tv-e2e-go-")), "go");
  chmodSync(dirname(go), 0o755);
  await typeInTerminal(tab.key, `seq 1 200; echo keepme-$((40+2)); until [ -e ${go} ]; do sleep 0.1; done; seq 1 8${ENTER}`);
  await terminalSays(tab.key, /^keepme-42$/m, "the word to select");
  const rowOf = () => drv.execute(`const rows = [...document.querySelectorAll(arguments[0] + " .xterm-rows > div")];
    return rows.findIndex((r) => r.textContent.trim() === "keepme-42") + 1`, [screen]);
  const row = await waitFor(rowOf, { what: "the word's line drawn" });
  await clickOn(drv, win, `${screen} .xterm-rows > div:nth-child(${row})`, { count: 2, text: "keepme" });
  await waitFor(async () => /keepme/.test(await drv.execute("return window.__tvProbe.terminalSelection(arguments[0])", [tab.key])), { what: "the word selected" });
  const selected = await drv.execute("return window.__tvProbe.terminalSelection(arguments[0])", [tab.key]);
  // Where the drawn selection sits against the row that shows the word, in rows.
  const offset = () => drv.execute(`const root = document.querySelector(arguments[0]);
    const rows = [...root.querySelectorAll(".xterm-rows > div")];
    const line = rows.find((r) => r.textContent.trim() === "keepme-42");
    const box = root.querySelector(".xterm-selection > div");
    if (!line || !box) return null;
    const a = line.getBoundingClientRect(), b = box.getBoundingClientRect();
    return Math.round((b.top - a.top) / a.height)`, [screen]);
  await waitFor(async () => (await offset()) === 0, { what: "the selection drawn over the word" });
  // Output that scrolls the word up several rows: the selection moves with it.
  writeFileSync(go, "");
  await terminalSays(tab.key, /^8\n.*\$\s*$/m, "the output");
  await waitFor(async () => (await rowOf()) < row - 5, { what: "the word scrolled up" });
  await waitFor(async () => (await offset()) === 0, { what: "the selection over the scrolled word" });
  assert.equal(await drv.execute("return window.__tvProbe.terminalSelection(arguments[0])", [tab.key]), selected);
  rmSync(dirname(go), { recursive: true, force: true });
});

test("a click on the active terminal's tab gives the terminal the keyboard", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const tab = await activeTerminal();
  await click(E("theme-button"));
  await click(E("theme-button"));
  await click(E("theme-button"));
  assert.equal(await focused(), "theme-button");
  await clickOn(drv, win, E(`tab-terminal-${tab.key}`));
  await waitFor(async () => (await focused()) === "terminal-screen", { what: "the keyboard in the terminal" });
  // And typing goes to the shell.
  press("e", "c", "h", "o", "space", "t", "y", "p", "e", "d", "Return");
  await terminalSays(tab.key, /^typed$/m, "typed text in the terminal");
});

test("the ended session's Reconnect is readable in the light look", async () => {
  const tab = await activeTerminal();
  assert.equal(await drv.execute("return document.documentElement.classList.contains('dark')"), false);
  await typeInTerminal(tab.key, `exit 3${ENTER}`);
  await waitFor(() => exists(`${E(`terminal-${tab.key}`)} ${E("terminal-reconnect")}`), { what: "the ended bar" });
  const ratio = await drv.execute(CONTRAST, [`${E(`terminal-${tab.key}`)} ${E("terminal-reconnect")}`]);
  assert.ok(ratio >= 4.5, `Reconnect contrast ${ratio.toFixed(2)}:1`);
});

test("terminal tabs close by their close button and by a middle click", async (t) => {
  if (!win) return t.skip("xdotool is not installed");
  const first = await activeTerminal();
  for (let i = 0; i < 2; i++) {
    await click(E("new-terminal"));
    await click(E("host-picker-row-host:pw-host"));
    await waitFor(async () => (await workspace()).terminals.length === 2 + i, { what: "another tab" });
  }
  const [, second, third] = (await workspace()).terminals;
  await opened(third.key);
  assert.equal(await drv.execute("return document.querySelector(arguments[0]).getAttribute('aria-label')", [E(`tab-close-${second.key}`)]), "Close pw-host (2)");
  await click(E(`tab-close-${second.key}`));
  await waitFor(async () => (await workspace()).terminals.length === 2, { what: "the closed tab" });
  await clickOn(drv, win, E(`tab-terminal-${first.key}`), { button: 2 });
  await waitFor(async () => (await workspace()).terminals.map((x) => x.key).join() === third.key, { what: "the middle-clicked tab to close" });
  assert.equal(await drv.execute("return document.querySelector(arguments[0]).textContent", [E(`tab-terminal-${third.key}`)]), "pw-host");
  // The session stays for the last tab.
  await typeInTerminal(third.key, `echo still-$((1+1))${ENTER}`);
  await terminalSays(third.key, /^still-2$/m, "output on the remaining tab");
});
