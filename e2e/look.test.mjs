// The interface's look in the real window, light and dark, English and Russian: every text drawn
// on the main pages keeps WCAG AA contrast against what is behind it (computed colours, with
// translucent backgrounds composited), and the Russian account card line is not cut.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitForPage } from "./webdriver.mjs";
import { startPeers, writeSshFixture } from "./peers.mjs";
import { pageOf, E } from "./page.mjs";
import { clickOn, hasXdotool, moveOver, press, programWindow } from "./xdo.mjs";

let drv;
let peers;
let page;
let win;
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({
    prepare: (home) => {
      writeSshFixture(home, peers.info);
      // An address too long for its column in the list view.
      appendFileSync(join(home, ".ssh/config"), "\nHost far\n  HostName build-runner-07.eu-west-2.compute.internal.example.org\n  User deploy\n");
      // A key with a passphrase: its Keychain card carries the "passphrase" badge.
      execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "secret words", "-C", "locked", "-f", join(home, ".ssh/id_locked")]);
      mkdirSync(join(home, "work"), { recursive: true });
      writeFileSync(join(home, "work/notes.txt"), "notes\n");
    },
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

// Every element with text of its own, shown and active, with its contrast against the colours
// behind it. Colours go through a canvas, so any CSS colour syntax reads the same.
const SWEEP = `
  const canvas = document.createElement("canvas"); canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const rgba = (c) => { ctx.clearRect(0, 0, 1, 1); ctx.fillStyle = "#000"; ctx.fillStyle = c; ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data; return [d[0], d[1], d[2], d[3] / 255]; };
  const over = (t, u) => [0, 1, 2].map((i) => t[i] * t[3] + u[i] * (1 - t[3])).concat(1);
  const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)]; return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const out = [];
  const root = document.querySelector(arguments[0]) ?? document.body;
  for (const el of root.querySelectorAll("*")) {
    if (el.closest(".xterm, [aria-hidden='true'], [hidden], svg")) continue;
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.data.trim() !== "");
    if (!own) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
    // Disabled and dimmed controls are exempt, as WCAG has it; a card that cannot be opened is not:
    // its text says why.
    let dimmed = false;
    for (let e = el; e; e = e.parentElement) {
      if (Number(getComputedStyle(e).opacity) < 1 || e.disabled) { dimmed = true; break; }
    }
    if (dimmed) continue;
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let bg = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
    const s = getComputedStyle(el);
    const fg = over(rgba(s.color), bg);
    const size = parseFloat(s.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(s.fontWeight) >= 700);
    const value = ratio(fg, bg);
    const id = el.dataset.testid ?? el.closest("[data-testid]")?.dataset.testid ?? el.tagName;
    out.push({ id, text: el.textContent.trim().slice(0, 40), ratio: Math.round(value * 100) / 100, needs: large ? 3 : 4.5 });
  }
  return out;`;

const sweep = (root = "body") => drv.execute(SWEEP, [root]);
const low = (items) => items.filter((i) => i.ratio < i.needs).map((i) => `${i.id} “${i.text}” ${i.ratio}:1`);

const seen = [];
async function look(where, root) {
  const items = await sweep(root);
  assert.ok(items.length > 0, `texts on ${where}`);
  seen.push(...items.map((i) => ({ ...i, where })));
  return low(items);
}

for (const [dark, lang] of [[false, "en"], [true, "en"], [false, "ru"], [true, "ru"]]) {
  test(`every text keeps its contrast: ${dark ? "dark" : "light"}, ${lang}`, async () => {
    await page.language(lang);
    await page.theme(dark);
    const problems = [];
    await page.click(E("tab-connections"));
    await page.click(E("nav-hosts"));
    await page.until(() => page.exists(E("host-card-behind")), "the host cards");
    // A failed connect leaves an error in the log: the Logs badge counts it.
    if (!(await page.exists(E("nav-logs-badge")))) {
      await drv.execute("window.__tvProbe.workspace && document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))", [`${E("host-card-changed-host")}`]);
      await page.until(() => page.exists(E("hostkey-changed-ok")), "the changed-key alert", 30000);
      await drv.execute("document.querySelector(arguments[0]).click()", [E("hostkey-changed-ok")]);
      await page.until(async () => !(await page.exists(E("hostkey-changed-ok"))), "the alert closed");
      await drv.execute("for (const b of document.querySelectorAll('[data-testid=toast-close]')) b.click()");
      await page.until(() => page.exists(E("nav-logs-badge")), "the Logs badge");
    }
    problems.push(...await look("hosts (cards)", "body"));
    await page.click(E("hosts-view-list"));
    await page.until(() => page.exists(E("host-row-behind")), "the host list");
    problems.push(...await look("hosts (list)", "body"));
    await page.click(E("hosts-view-grid"));
    await page.click(E("nav-keychain"));
    await page.until(async () => (await drv.execute("return document.body.textContent")).includes("id_locked"), "the keychain");
    problems.push(...await look("keychain", "body"));
    await page.click(E("nav-logs"));
    problems.push(...await look("logs", "body"));
    // A destructive confirmation: delete a file for good.
    await page.click(E("tab-sftp"));
    await page.until(() => page.exists(`${E("pane-0")} [data-testid="file-row"][data-path$="/work"]`), "the home folder");
    if (win) {
      await clickOn(drv, win, `${E("pane-0")} [data-testid="file-row"][data-path$="/work"]`);
      press("shift+Delete");
      await page.until(() => page.exists(E("delete-dialog")), "the delete dialog");
      problems.push(...await look("delete dialog", E("delete-dialog")));
      press("Escape");
      await page.until(async () => !(await page.exists(E("delete-dialog"))), "the dialog closed");
    }
    if (lang === "ru") {
      // The signed-out account card's line is whole (it wraps) in Russian.
      await page.click(E("tab-connections"));
      const hint = await drv.execute(`const el = document.querySelector('[data-testid="account-card-hint"]');
        return el && { text: el.textContent, cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 }`);
      assert.deepEqual(hint, { text: "Синхронизация и ключи организаций", cut: false });
    }
    if (lang === "ru" && win) {
      // Whatever is cut on the hosts list shows itself whole as a tooltip once the pointer is over it.
      await page.click(E("tab-connections"));
      await page.click(E("nav-hosts"));
      await page.click(E("hosts-view-list"));
      await page.until(() => page.exists(E("host-row-far")), "the host list");
      const cut = await drv.execute(`const out = [];
        for (const el of document.querySelectorAll("body *")) {
          const s = getComputedStyle(el);
          if (s.textOverflow !== "ellipsis" || !el.checkVisibility()) continue;
          if (el.scrollWidth > el.clientWidth + 1 && el.textContent.trim() !== "") {
            el.setAttribute("data-cut-probe", String(out.length));
            out.push({ text: el.textContent.trim(), own: el.getAttribute("title") });
          }
        }
        return out;`);
      for (let i = 0; i < cut.length; i++) {
        await moveOver(drv, win, `[data-cut-probe="${i}"]`);
        const title = await page.until(() => drv.execute("return document.querySelector(arguments[0]).getAttribute('title')", [`[data-cut-probe="${i}"]`]), `a tooltip on “${cut[i].text}”`);
        assert.equal(title, cut[i].own ?? cut[i].text);
      }
      assert.ok(cut.some((c) => c.own === null && /build-runner-07/.test(c.text)), "the long address is cut");
      console.log(`# ${dark ? "dark" : "light"} ru: ${cut.length} cut texts on the hosts list, each with its whole text as a tooltip`);
      await page.click(E("hosts-view-grid"));
    }
    const named = (id) => seen.filter((s) => s.id === id).map((s) => s.ratio);
    console.log(`# ${dark ? "dark" : "light"} ${lang}: Logs badge ${named("nav-logs-badge")}; ProxyJump ${[...new Set(named("host-status-text"))]}; `
      + `passphrase/ok badges ${[...new Set(seen.filter((s) => /passphrase|пароль/i.test(s.text)).map((s) => s.ratio))]}; delete ${named("delete-confirm")}; `
      + `lowest ${Math.min(...seen.map((s) => s.ratio))} over ${seen.length} texts`);
    seen.length = 0;
    assert.deepEqual([...new Set(problems)], []);
  });
}
