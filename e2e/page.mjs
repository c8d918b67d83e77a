// What a flow does on the page, as a user would: find, click, type, read. Bound to one driver.
import { shot, waitFor } from "./webdriver.mjs";

export const E = (id) => `[data-testid="${id}"]`;
export const ENTER = "\uE007";

export function pageOf(drv) {
  const find = async (selector) => {
    let found;
    await waitFor(async () => {
      try {
        found = Object.values(await drv.cmd("POST", "/element", { using: "css selector", value: selector }))[0];
        return Boolean(found);
      } catch {
        return false;
      }
    }, { what: selector });
    return found;
  };
  const p = {
    find,
    shot,
    exists: (selector) => drv.execute("return !!document.querySelector(arguments[0])", [selector]),
    text: (selector) => drv.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]),
    texts: (selector) => drv.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [selector]),
    value: (selector) => drv.execute("const e = document.querySelector(arguments[0]); return e ? e.value : null", [selector]),
    async click(selector) {
      try {
        return await drv.cmd("POST", `/element/${await find(selector)}/click`, {});
      } catch (e) {
        const over = await drv.execute(`const el = document.querySelector(arguments[0]); if (!el) return "missing";
          const r = el.getBoundingClientRect(); const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          return top ? top.outerHTML.slice(0, 300) : "nothing"`, [selector]);
        await shot();
        throw new Error(`${e.message} clicking ${selector}; on top: ${over}`);
      }
    },
    /** Types keys into a field as the keyboard does. */
    async type(selector, keys) {
      return drv.cmd("POST", `/element/${await find(selector)}/value`, { text: keys });
    },
    /** Empties a field the way the page sees an edit, then types the text. */
    async fill(selector, text) {
      await find(selector);
      await drv.execute(`const el = document.querySelector(arguments[0]);
        const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, "value").set.call(el, "");
        el.dispatchEvent(new Event("input", { bubbles: true }));`, [selector]);
      if (text !== "") await p.type(selector, text);
    },
    /** Chooses an option of a native select by its value. */
    async select(selector, value) {
      await find(selector);
      await drv.execute(`const el = document.querySelector(arguments[0]);
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(el, arguments[1]);
        el.dispatchEvent(new Event("change", { bubbles: true }));`, [selector, value]);
    },
    /** A right click on an element, which opens its context menu. */
    async contextMenu(selector) {
      await find(selector);
      await drv.execute(`const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
        el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.x + 20, clientY: r.y + 10, button: 2 }));`, [selector]);
    },
    /** A double click on a host card, as the user opens a terminal from it. */
    openCard: (alias) => drv.execute(
      `const el = [...document.querySelectorAll('[data-alias]')].find((e) => e.dataset.alias === arguments[0]);
       el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })); return true;`, [alias]),
    /** Chooses the interface language on the settings page's appearance section, as a user does. */
    async language(lang) {
      await p.appearance();
      await p.click(E(`language-${lang}`));
      await p.until(async () => (await drv.execute("return document.documentElement.lang")) === lang, `the language ${lang}`);
    },
    /** Chooses the light or the dark theme there. */
    async theme(dark) {
      await p.appearance();
      await p.click(E(dark ? "theme-dark" : "theme-light"));
      await p.until(async () => (await drv.execute("return document.documentElement.classList.contains('dark')")) === dark, "the theme");
    },
    async appearance() {
      await p.click(E("settings-menu"));
      await p.click(E("menu-settings"));
      await p.click(E("settings-nav-appearance"));
    },
    workspace: () => drv.execute("return window.__tvProbe.workspace()"),
    toasts: () => drv.execute("return [...document.querySelectorAll('[data-testid=toast-text]')].map((e) => e.textContent)"),
    until: (pred, what, timeout) => waitFor(pred, { what, ...(timeout ? { timeout } : {}) }),
  };
  return p;
}

// Signs in to the fake account service from the account card and sets up a new sync vault with
// `password`, through to the setup's last step (what the page shows next is the caller's).
export async function signInAndSetUpSync(page, password) {
  await page.click(E("account-card"));
  await page.click(E("account-sign-in"));
  await page.until(async () => (await page.text(E("account-name"))) === "Ada Lovelace", "the signed-in user", 60000);
  await page.click(E("settings-nav-sync"));
  await page.until(async () => (await page.text(E("sync-title"))) === "Sync is not set up", "the no-vault banner", 60000);
  await page.click(E("sync-setup"));
  await page.fill(E("setup-password"), password);
  await page.fill(E("setup-again"), password);
  await page.click(E("setup-create"));
  await page.until(async () => (await page.texts(E("setup-word"))).length === 24, "the recovery phrase", 60000);
  await page.click(E("setup-saved"));
  await page.click(E("setup-done"));
}
