// The Windows Terminal page in the real window of a program told it runs on Windows
// (--pretend-windows: a Windows user agent, Windows Terminal's base folder laid out as the
// fixture installs), and the updates card of the about section.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, ROOT, waitFor, waitForPage } from "./webdriver.mjs";

let drv;
let base;
before(async () => {
  drv = await Driver.start({
    prepare: (home) => {
      base = join(home, "LocalAppData");
      cpSync(join(ROOT, "tests/fixtures/wt/base"), base, { recursive: true });
      mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
      writeFileSync(join(home, ".ssh/config"), "Host web\n  HostName 10.0.0.5\n  User deploy\n\nHost db\n  HostName db.internal\n");
      // A server nobody listens on: a check fails at once, whatever the machine's network.
      const data = join(home, ".local/share/com.orvendale.tessivar");
      mkdirSync(data, { recursive: true, mode: 0o700 });
      writeFileSync(join(data, "account.json"), JSON.stringify({ version: 1, server: "https://127.0.0.1:9", deviceId: "5f0c6d2e-8a3b-4c1d-9e7f-0a1b2c3d4e5f" }));
    },
  });
  await drv.newSession(["--automation", `--pretend-windows=${base}`]);
  await waitForPage(drv);
});
after(async () => {
  await drv?.stop();
});

const E = (id) => `[data-testid="${id}"]`;
const find = async (selector) => {
  let id;
  await waitFor(async () => {
    try {
      id = Object.values(await drv.cmd("POST", "/element", { using: "css selector", value: selector }))[0];
      return Boolean(id);
    } catch {
      return false;
    }
  }, { what: selector });
  return id;
};
const click = async (selector) => drv.cmd("POST", `/element/${await find(selector)}/click`, {});
const type = async (selector, text) => drv.cmd("POST", `/element/${await find(selector)}/value`, { text });
const exists = (selector) => drv.execute("return !!document.querySelector(arguments[0])", [selector]);
const text = (selector) => drv.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]);
const ENTER = "\uE007";
const fragment = () => join(base, "Microsoft/Windows Terminal/Fragments/Tessivar/tessivar.json");

async function interfaceBuilt(t) {
  if ((await drv.execute("return typeof window.__tvTest")) === "object") return true;
  t.skip("the interface was not built into this program");
  return false;
}

test("the Windows Terminal page lists the fixture installs and their problems; the legacy fragment is gone", async (t) => {
  if (!(await interfaceBuilt(t))) return;
  await click(E("nav-wt"));
  await waitFor(async () => /Windows Terminal, Windows Terminal \(unpackaged\)/.test((await text(E("wt-status"))) ?? ""), { what: "the installs" });
  assert.match(await text(E("wt-status")), /Fragments\/Tessivar\/tessivar\.json/);
  const warnings = await text(E("wt-warnings"));
  assert.match(warnings, /skipped 1 color scheme\(s\) with missing or invalid colors/);
  // The start-up refresh removed the fragment left by the product's former name.
  assert.equal(existsSync(join(base, "Microsoft/Windows Terminal/Fragments/OVD Desktop")), false);
  await find(E("wt-empty"));
});

test("a profile made in the editor lands in the fragment; deleting it removes the fragment", async (t) => {
  if (!(await interfaceBuilt(t))) return;
  await click(E("wt-for-host-db"));
  await find(E("wt-editor"));
  assert.equal(await drv.execute(`return document.querySelector('${E("wt-host")}').value`), "db");
  await type(E("wt-name"), " box");
  await click(E("wt-tab-teal"));
  await click(E("wt-editor-save"));
  await waitFor(async () => !(await exists(E("wt-editor"))), { what: "the editor to close" });
  await waitFor(() => existsSync(fragment()), { what: "the fragment file" });
  const written = JSON.parse(readFileSync(fragment(), "utf8"));
  assert.equal(written.profiles.length, 1);
  assert.deepEqual(
    { name: written.profiles[0].name, commandline: written.profiles[0].commandline, tabColor: written.profiles[0].tabColor, icon: written.profiles[0].icon },
    { name: "db box", commandline: "ssh.exe db", tabColor: "#12A594", icon: "🖥" });
  assert.equal(await text(E("wt-card-name")), "db box");
  assert.equal(await text(E("wt-card-command")), "ssh.exe db");

  // Open is refused by this system (it builds the call, starts nothing): the card says so.
  await click(E("wt-card-open"));
  await waitFor(async () => /not supported yet/.test((await text(E("wt-card-error"))) ?? ""), { what: "the open failure" });

  await type(E("wt-card-more"), ENTER);
  await click(E("wt-card-delete"));
  await click(E("wt-delete-confirm"));
  await waitFor(() => !existsSync(fragment()), { what: "the fragment to go" });
  await find(E("wt-empty"));
});

test("the updates card checks on demand and explains a failure", async (t) => {
  if (!(await interfaceBuilt(t))) return;
  await click(E("settings-menu"));
  await click(E("menu-settings"));
  await click(E("settings-nav-about"));
  await find(E("updates-card"));
  await click(E("update-check"));
  await waitFor(async () => /^Could not check for updates: /.test((await text(E("update-status"))) ?? ""), { what: "the check's failure" });
  assert.equal(await text(E("update-current")), "0.2.0");
  assert.equal(await text(E("update-badge")), "Error");
});
