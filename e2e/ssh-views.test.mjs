// Host editing, the config editor, the keychain, groups, the terminal's status bar, diagnostics
// and the logs, used as a person does in the real window, against the suite's sshd.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "./webdriver.mjs";
import { startPeers, writeSshFixture } from "./peers.mjs";
import { E, ENTER, pageOf } from "./page.mjs";

let drv;
let peers;
let page;
before(async () => {
  peers = await startPeers();
  drv = await Driver.start({ prepare: (home) => writeSshFixture(home, peers.info) });
  await drv.newSession();
  await waitForPage(drv);
  page = pageOf(drv);
  await page.until(() => page.exists(E("host-card-pw-host")), "the host cards");
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
});

const configPath = () => join(drv.home, ".ssh/config");
const readConfig = () => readFileSync(configPath(), "utf8");

async function activeTerminal() {
  const w = await page.workspace();
  return w.terminals.find((t) => t.key === w.activeTerminal);
}
const terminalText = (key) => drv.execute("return window.__tvProbe.terminalText(arguments[0])", [key]);
async function terminalOpen(key) {
  await waitFor(async () => (await drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [key]))?.state === "open", { what: "an open terminal" });
}
async function typeInTerminal(key, keys) {
  await waitFor(async () => /\$\s*$/.test((await terminalText(key)) ?? ""), { what: "the shell prompt" });
  await page.type(`[data-testid="terminal-${key}"] .xterm-helper-textarea`, keys);
}

/** The drawer's form for a new host, filled in and saved. */
async function addHostWithForm(alias, fields) {
  await page.click(E("tab-connections"));
  await page.click(E("nav-hosts"));
  await page.click(E("hosts-new-host"));
  await page.until(() => page.exists(`${E("host-drawer")} ${E("config-patterns")}`), "the drawer's form");
  const inDrawer = (id) => `${E("host-drawer")} ${E(id)}`;
  assert.equal(await page.value(inDrawer("config-patterns")), "new-host", "a new block named new-host");
  await page.fill(inDrawer("config-patterns"), alias);
  await page.fill(inDrawer("config-hostname"), fields.hostname);
  await page.fill(inDrawer("config-port"), String(fields.port));
  await page.fill(inDrawer("config-user"), fields.user);
  if (fields.before) await fields.before();
  await page.click(E("drawer-save"));
  await page.until(() => page.exists(E(`host-card-${alias}`)), `the card of ${alias}`);
  assert.ok((await page.toasts()).includes(`Host ${alias} added`));
}

test("a host made with the form is written to ~/.ssh/config and connects", async () => {
  await addHostWithForm("form-host", { hostname: "127.0.0.1", port: peers.info.mainPort, user: peers.info.pwUser });
  const text = readConfig();
  // New lines take the file's own indent (two spaces in the fixture), in the canonical order.
  assert.match(text, new RegExp(`\\n\\nHost form-host\\n  HostName 127\\.0\\.0\\.1\\n  User ${peers.info.pwUser}\\n  Port ${peers.info.mainPort}\\n$`));
  assert.ok(readdirSync(join(drv.home, ".ssh/.ovd-backup")).some((f) => f.startsWith("config-")), "the old file was kept as a backup");

  await page.openCard("form-host");
  await page.until(() => page.exists(E("hostkey-dialog")), "the host-key dialog");
  await page.click(E("hostkey-trust"));
  await page.until(() => page.exists(E("secret-dialog")), "the password dialog");
  await page.type(E("secret-field-0"), peers.info.password);
  await page.click(E("secret-submit"));
  const tab = await page.until(activeTerminal, "a terminal on form-host");
  assert.equal(tab.alias, "form-host");
  await terminalOpen(tab.key);
});

test("the status bar shows the server's own figures; the panel changes the host's theme", async () => {
  const tab = await activeTerminal();
  const bar = `${E(`terminal-${tab.key}`)} ${E("status-bar")}`;
  // The sshd runs on this machine: its memory and root disk are ours.
  const totalKb = Number(/MemTotal:\s+(\d+)/.exec(readFileSync("/proc/meminfo", "utf8"))[1]);
  const gb = totalKb / 1048576;
  const total = gb.toFixed(gb < 10 ? 2 : gb < 100 ? 1 : 0);
  await page.until(async () => (await page.text(`${bar} ${E("status-memory")}`))?.endsWith(`/ ${total} GB`), "the memory figure");
  const dfLine = execFileSync("df", ["-Pk", "/"], { encoding: "utf8" }).trim().split("\n").pop();
  const usePercent = /(\d+)%/.exec(dfLine)[1];
  assert.equal(await page.text(`${bar} ${E("status-disk")}`), `/: ${usePercent}%`);
  // CPU load needs a second sample, three seconds after the first.
  await page.until(async () => /^\d+%$/.test((await page.text(`${bar} ${E("status-cpu-value")}`)) ?? ""), "the CPU load", 30000);
  assert.equal(await page.text(`${bar} ${E("status-state")}`), "Connected");

  await page.click(`${bar} ${E("status-panel-toggle")}`);
  await page.until(() => page.exists(E("terminal-panel")), "the side panel");
  await page.click(E("panel-theme-dracula"));
  const metaFile = join(drv.home, ".local/share/com.orvendale.tessivar/hosts-meta.json");
  await page.until(() => /"terminalTheme": "dracula"/.test(readFileSync(metaFile, "utf8")), "the theme saved for the host");
  await page.until(async () => /Dracula/.test(await drv.execute("return document.querySelector(arguments[0]).title", [`${bar} ${E("status-theme")}`])),
    "the bar naming the host's theme");
  await page.click(E("panel-theme-reset"));
  await page.until(() => /"form-host"/.test(readFileSync(metaFile, "utf8")) === false, "the host back on the default theme");
  await page.click(E("panel-hide"));
  await page.until(async () => !(await page.exists(E("terminal-panel"))), "the panel to close");
});

test("a change in the config editor is saved and the hosts list follows", async () => {
  await page.click(E("tab-connections"));
  await page.contextMenu(E("host-card-form-host"));
  await page.click(E("host-menu-open-config"));
  await page.until(async () => (await page.text(E("config-block-label"))) === "Host form-host", "the editor at form-host");
  await page.fill(E("config-patterns"), "form-renamed");
  await page.until(() => page.exists(`${E("config-unsaved")} span`), "the unsaved mark");
  await page.click(E("config-save"));
  await page.until(() => page.exists(E("config-saved")), "the saved notice");
  assert.match(await page.text(E("config-saved")), /Saved · hosts in the config: 6/);
  assert.match(readConfig(), /\nHost form-renamed\n/);
  await page.click(E("config-back"));
  await page.until(() => page.exists(E("host-card-form-renamed")), "the renamed card");
  assert.equal(await page.exists(E("host-card-form-host")), false);
});

test("a save is refused when the file changed on disk; overwriting keeps the other version as a backup", async () => {
  await page.contextMenu(E("host-card-form-renamed"));
  await page.click(E("host-menu-open-config"));
  await page.until(async () => (await page.text(E("config-block-label"))) === "Host form-renamed", "the editor at form-renamed");
  await page.fill(E("config-hostname"), "localhost");
  appendFileSync(configPath(), "# written by another program\n");
  await page.click(E("config-save"));
  await page.until(() => page.exists(E("config-conflict")), "the conflict notice");
  assert.match(readConfig(), /# written by another program/, "nothing was overwritten");
  await page.click(E("config-conflict-overwrite"));
  await page.until(() => page.exists(E("config-saved")), "the saved notice");
  const text = readConfig();
  assert.match(text, /Host form-renamed\n  HostName localhost\n/);
  assert.doesNotMatch(text, /another program/);
  const backups = join(drv.home, ".ssh/.ovd-backup");
  assert.ok(readdirSync(backups).some((f) => readFileSync(join(backups, f), "utf8").includes("# written by another program")),
    "the other program's version is among the backups");
  await page.click(E("config-back"));
});

test("a key made in the keychain is offered in the form and signs in", async () => {
  await page.click(E("tab-connections"));
  await page.click(E("nav-keychain"));
  await page.until(() => page.exists(E("keychain-empty")), "the empty keychain");
  await page.click(E("keychain-create"));
  await page.until(() => page.exists(E("key-generate")), "the new-key dialog");
  assert.equal(await page.value(E("key-generate-name")), "id_ed25519");
  await page.fill(E("key-generate-name"), "e2e_key");
  await page.click(E("key-generate-create"));
  await page.until(() => page.exists(E("key-created")), "the created view", 60000);
  const publicKey = await page.value(E("key-created-public"));
  assert.match(publicKey, /^ssh-ed25519 AAAA\S+ \S+@\S+$/);
  await page.click(E("key-created-done"));
  await page.until(() => page.exists('[data-testid="key-card"][data-name="e2e_key"]'), "the key's card");
  assert.match(await page.text('[data-testid="key-card"][data-name="e2e_key"] [data-testid="key-fingerprint"]'), /^SHA256:/);
  appendFileSync(join(peers.info.dir, "authorized", peers.info.pkUser), `${publicKey}\n`);

  await addHostWithForm("key-host", {
    hostname: "127.0.0.1", port: peers.info.mainPort, user: peers.info.pkUser,
    before: async () => {
      await page.click(`${E("host-drawer")} ${E("config-add-key")}`);
      await page.until(() => page.exists(E("config-add-key-item")), "the keys of ~/.ssh");
      await page.click(E("config-add-key-item"));
      await page.until(async () => (await page.text(`${E("host-drawer")} ${E("config-identity-row")}`))?.startsWith("~/.ssh/e2e_key"), "the key in the block");
    },
  });
  assert.match(readConfig(), /Host key-host\n(  .+\n)*  IdentityFile ~\/\.ssh\/e2e_key\n/);
  await page.openCard("key-host");
  const tab = await page.until(async () => {
    const t = await activeTerminal();
    return t?.alias === "key-host" ? t : null;
  }, "a terminal on key-host");
  await terminalOpen(tab.key);
  assert.equal(await page.exists(E("secret-dialog")), false, "no password was asked");
  await typeInTerminal(tab.key, `echo via-key-$((6*7))${ENTER}`);
  await waitFor(async () => /via-key-42/.test((await terminalText(tab.key)) ?? ""), { what: "output over the key's session" });
});

test("an encrypted PEM key is asked for in the window and signs in", async () => {
  const keyFile = join(drv.home, ".ssh/e2e_pem");
  execFileSync("ssh-keygen", ["-q", "-t", "ecdsa", "-m", "PEM", "-N", "pem phrase", "-C", "e2e-pem", "-f", keyFile]);
  appendFileSync(join(peers.info.dir, "authorized", peers.info.pkUser), readFileSync(`${keyFile}.pub`, "utf8"));
  await addHostWithForm("pem-host", {
    hostname: "127.0.0.1", port: peers.info.mainPort, user: peers.info.pkUser,
    before: async () => {
      await page.click(`${E("host-drawer")} ${E("config-add-key")}`);
      await page.click('[data-testid="config-add-key-item"][data-name="e2e_pem"]');
      await page.until(async () => (await page.texts(`${E("host-drawer")} ${E("config-identity-row")}`)).some((t) => t.startsWith("~/.ssh/e2e_pem")), "the key in the block");
      // The last flow's toasts lie over the drawer's save button until they go.
      await page.until(async () => !(await page.exists(E("toast"))), "the earlier toasts gone", 20000);
    },
  });
  await page.openCard("pem-host");
  await page.until(() => page.exists(E("secret-dialog")), "the passphrase dialog");
  assert.equal(await page.text(E("secret-description")), keyFile);
  await page.type(E("secret-field-0"), "not it");
  await page.click(E("secret-submit"));
  await page.until(() => page.exists(E("secret-retry")), "the passphrase asked again");
  await page.fill(E("secret-field-0"), "pem phrase");
  await page.click(E("secret-submit"));
  const tab = await page.until(async () => {
    const t = await activeTerminal();
    return t?.alias === "pem-host" ? t : null;
  }, "a terminal on pem-host");
  await terminalOpen(tab.key);
  await typeInTerminal(tab.key, `echo via-pem-$((6*7))${ENTER}`);
  await waitFor(async () => /via-pem-42/.test((await terminalText(tab.key)) ?? ""), { what: "output over the PEM key's session" });
});

test("a host goes into a new group from its menu", async () => {
  await page.click(E("tab-connections"));
  await page.contextMenu(E("host-card-pw-host"));
  await page.click(E("host-menu-group"));
  await page.until(() => page.exists(E("host-menu-new-group")), "the group submenu");
  await page.click(E("host-menu-new-group"));
  await page.until(() => page.exists(E("group-dialog")), "the group editor");
  assert.equal(await page.value(E("group-name")), "New group");
  await page.fill(E("group-name"), "lab");
  await page.click(E("group-submit"));
  await page.until(async () => (await page.toasts()).includes("Host pw-host is now in group “lab”"), "the moved toast");
  const card = await page.until(() => drv.execute("return [...document.querySelectorAll('[data-testid^=group-card-]')].map((e) => e.textContent)"), "the group card");
  assert.deepEqual(card, ["lab1 host"]);
  assert.equal(await page.exists(E("host-card-pw-host")), false, "the host left the top level");
});

test("a ping of 127.0.0.1 draws its chart", async () => {
  await page.click(E("nav-diagnostics"));
  await page.click(E("diag-tab-ping"));
  await page.fill(E("diag-target"), "127.0.0.1");
  await page.fill(E("diag-count"), "3");
  await page.type(E("diag-count"), ENTER);
  await page.click(E("diag-start"));
  await page.until(async () => (await drv.execute("return document.querySelector(arguments[0])?.dataset.status", [E("diag-run")])) === "done", "the finished ping", 60000);
  assert.equal(await page.text(E("diag-tile-sent-value")), "3");
  assert.equal(await page.text(E("diag-tile-loss-value")), "0%");
  assert.equal((await page.texts(E("diag-row"))).length, 3);
  assert.ok(await page.exists(`${E("diag-chart-svg")} ${E("diag-chart-run")} path`), "a line through the answers");
  assert.match(await drv.execute("return document.querySelector(arguments[0]).getAttribute('aria-label')", [E("diag-chart-svg")]),
    /^Latency chart: 3 values, minimum [\d.]+ ms, maximum [\d.]+ ms, latest [\d.]+ ms, 0 lost$/);
});

function closedPort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

test("a TCP check of a closed port shows it closed", async () => {
  const port = await closedPort();
  await page.click(E("diag-tab-tcp"));
  await page.fill(E("diag-target"), "127.0.0.1");
  await page.fill(E("diag-port"), String(port));
  await page.type(E("diag-port"), ENTER);
  await page.fill(E("diag-attempts"), "2");
  await page.type(E("diag-attempts"), ENTER);
  await page.click(E("diag-start"));
  await page.until(async () => (await drv.execute("return document.querySelector(arguments[0])?.dataset.kind + ':' + document.querySelector(arguments[0])?.dataset.status", [E("diag-run")])) === "tcp:done", "the finished TCP check", 60000);
  assert.equal(await page.text(E("diag-run-label")), `127.0.0.1:${port}`);
  assert.deepEqual(await page.texts(E("diag-tcp-result")), ["connection refused", "connection refused"]);
  assert.equal(await page.text(E("diag-tile-loss-value")), "100%");
});

test("waiting for a host that already answers ends at once with its notice", async () => {
  await page.click(E("nav-hosts"));
  await page.click('[data-testid^="group-card-"] button');
  await page.contextMenu(E("host-card-pw-host"));
  await page.click(E("host-menu-wait"));
  await page.until(async () => (await page.toasts()).includes("pw-host (127.0.0.1) is already responding — no need to wait"), "the already-up toast", 30000);
  const log = (await page.workspace()).log.filter((e) => e.alias === "pw-host").map((e) => e.message);
  assert.ok(log.includes("Availability watch started (ping)") && log.includes("Answers ping"), JSON.stringify(log));
});

test("the logs page lists the session, filters problems and clears", async () => {
  await page.click(E("nav-logs"));
  await page.until(() => page.exists(E("logs-entries")), "the log entries");
  const messages = await page.texts(E("log-message"));
  assert.ok(messages.includes("Connected") && messages.includes("Terminal opened"), JSON.stringify(messages.slice(0, 10)));
  await page.fill(E("logs-search"), "key-host");
  assert.ok((await page.texts(E("log-alias"))).every((a) => a === "key-host"));
  await page.fill(E("logs-search"), "");
  await page.click(E("logs-level-problems"));
  assert.ok((await drv.execute("return [...document.querySelectorAll('[data-testid=log-entry]')].map((e) => e.dataset.level)")).every((l) => l !== "info"));
  await page.click(E("logs-clear"));
  await page.until(() => page.exists(E("logs-empty")), "the empty log");
});
