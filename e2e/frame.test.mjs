// The frame as a person uses it: switch the language to Russian and back, open the about dialog.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let drv;
before(async () => {
  drv = await Driver.start();
  await drv.newSession();
  await waitForPage(drv);
});
after(async () => {
  await drv?.stop();
});

async function find(testid) {
  let id;
  await waitFor(
    async () => {
      try {
        const el = await drv.cmd("POST", "/element", { using: "css selector", value: `[data-testid="${testid}"]` });
        id = el[ELEMENT];
        return Boolean(id);
      } catch {
        return false;
      }
    },
    { what: testid },
  );
  return id;
}
const click = async (testid) => drv.cmd("POST", `/element/${await find(testid)}/click`, {});
const text = async (testid) =>
  drv.execute(`return document.querySelector('[data-testid="${testid}"]')?.textContent?.trim() ?? ""`);

function activeLocale() {
  const file = join(drv.home, ".local/share/com.orvendale.tessivar/app-settings.json");
  if (!existsSync(file)) return undefined;
  try {
    return JSON.parse(readFileSync(file, "utf8")).activeLocale;
  } catch {
    return undefined;
  }
}

test("switching the language to Russian and back changes the texts and is stored", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  await click("settings-menu");
  await click("menu-settings");
  await find("settings-page");

  await click("language-ru");
  await waitFor(async () => (await text("tab-connections")) === "Подключения", { what: "Russian tab text" });
  assert.equal(await drv.execute("return document.documentElement.lang"), "ru");
  await waitFor(() => activeLocale() === "ru", { what: "activeLocale ru in app-settings.json" });

  await click("language-en");
  await waitFor(async () => (await text("tab-connections")) === "Connections", { what: "English tab text" });
  assert.equal(await drv.execute("return document.documentElement.lang"), "en");
  await waitFor(() => activeLocale() === "en", { what: "activeLocale en in app-settings.json" });
});

test("the about dialog shows the version", async (t) => {
  if ((await drv.execute("return typeof window.__tvTest")) !== "object") {
    return t.skip("the interface was not built into this program");
  }
  await click("settings-menu");
  await click("menu-about");
  await find("about-dialog");
  await waitFor(async () => (await text("about-version")).includes("0.2.0"), { what: "version 0.2.0" });
  await click("about-close");
});
