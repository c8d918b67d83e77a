// The file manager in the real window: two panes over the local disk and the suite's sshd over
// SFTP, browsing, a new folder, a rename and a delete, copies between the panes (keys, a pointer
// drag and files dropped from another program), with the transfers panel.
// Pointer drags and the desktop drop use xdotool on the Xvfb display: WebKitWebDriver sends no
// pointerdown and cannot start a drag from another program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chownSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, ROOT, shot, waitFor, waitForPage } from "./webdriver.mjs";
import { pageOf } from "./page.mjs";
import { startPeers } from "./peers.mjs";

const DRAG_SOURCE = process.env.TV_E2E_DRAG_SOURCE ?? join(ROOT, "build/e2e/tv-e2e-drag-source");
const CMD = process.env.TV_TESSIVAR_CMD ?? join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");

let drv;
let peers;
let home;
let remote; // a fresh folder in the key user's home on the sshd, removed at the end
let transfers = false;
const NO_ENGINE = "this build has no transfer engine (transfer_start, transfer_cancel)";
before(async () => {
  peers = await startPeers();
  const { info } = peers;
  const user = execFileSync("getent", ["passwd", info.pkUser]).toString().split(":");
  remote = join(user[5], `e2e-files-${process.pid}`);
  mkdirSync(join(remote, "inbox"), { recursive: true });
  writeFileSync(join(remote, "server.log"), "remote text\n");
  for (const p of [remote, join(remote, "inbox"), join(remote, "server.log")]) chownSync(p, Number(user[2]), Number(user[3]));
  drv = await Driver.start({
    prepare: (h) => {
      home = h;
      const ssh = join(h, ".ssh");
      mkdirSync(ssh, { recursive: true, mode: 0o700 });
      writeFileSync(join(ssh, "config"), `Host files-host\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n`
        + `  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n`, { mode: 0o600 });
      writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`, { mode: 0o600 });
      mkdirSync(join(h, "work/nested"), { recursive: true });
      writeFileSync(join(h, "work/notes.txt"), "local notes\n");
      writeFileSync(join(h, "work/big.bin"), Buffer.alloc(300_000, 7));
      // Sparse: large enough to cancel while it is being sent, cheap to make.
      writeFileSync(join(h, "huge.iso"), "");
      truncateSync(join(h, "huge.iso"), 1 << 30);
      writeFileSync(join(h, "work/.secret"), "dot file\n");
      mkdirSync(join(h, "outside"), { recursive: true });
      writeFileSync(join(h, "outside/dropped.txt"), "from the desktop\n");
    },
  });
  await drv.newSession();
  await waitForPage(drv);
  // A build without the transfer engine answers its commands as unknown.
  const probe = await drv.call("transfer_cancel", { id: 4294967295 });
  transfers = probe?.ok === true;
});
after(async () => {
  await drv?.stop();
  await peers?.stop();
  if (remote) rmSync(remote, { recursive: true, force: true });
});

const E = (id) => `[data-testid="${id}"]`;
const P = (i) => `${E(`pane-${i}`)}`;
const find = async (selector) => Object.values(await drv.cmd("POST", "/element", { using: "css selector", value: selector }))[0];
const click = async (selector) => drv.cmd("POST", `/element/${await find(selector)}/click`, {});
const typeInto = async (selector, text) => drv.cmd("POST", `/element/${await find(selector)}/value`, { text });
const exists = (selector) => drv.execute("return !!document.querySelector(arguments[0])", [selector]);
const text = (selector) => drv.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]);
const state = () => drv.execute("return window.__tvFiles.state()");
const names = (i) => drv.execute(`return [...document.querySelectorAll('${P(i)} [data-testid="file-name"]')].map((e) => e.textContent)`);
const rowSel = (i, name) => `${P(i)} [data-testid="file-row"][data-path$="/${name}"]`;
const KEY = { enter: "\uE007", del: "\uE017", f2: "\uE032", f5: "\uE035", f6: "\uE036", f7: "\uE037", backspace: "\uE003", ctrl: "\uE009", none: "\uE000" };
// Keys reach the focused list as a user's keys would.
const press = async (i, keys) => {
  await drv.execute(`document.querySelector('${P(i)} [data-testid="file-list"]').focus()`);
  await typeInto(`${P(i)} ${E("file-list")}`, keys);
};
const pressRow = (i, name, dbl = false) => drv.execute(
  `const el = document.querySelector(arguments[0]); el.scrollIntoView({ block: "nearest" });
   const r = el.getBoundingClientRect(); const o = { bubbles: true, button: 0, clientX: r.x + 20, clientY: r.y + r.height / 2 };
   el.dispatchEvent(new MouseEvent("mousedown", o)); el.dispatchEvent(new MouseEvent("mouseup", o)); el.dispatchEvent(new MouseEvent("click", o));
   if (arguments[1]) el.dispatchEvent(new MouseEvent("dblclick", o));
   window.dispatchEvent(new MouseEvent("mouseup", o)); return true;`, [rowSel(i, name), dbl]);
const waitNames = (i, pred, what) => waitFor(async () => pred(await names(i)), { what, timeout: 30000 });
const goTo = async (i, path) => {
  await drv.execute(`document.querySelector('${P(i)} [data-testid="path-bar"]').click()`);
  await waitFor(() => exists(`${P(i)} ${E("path-input")}`), { what: "the path field" });
  await drv.execute(`const f = document.querySelector('${P(i)} [data-testid="path-input"]'); f.value = "";`);
  await typeInto(`${P(i)} ${E("path-input")}`, path + KEY.enter);
  await waitFor(async () => (await state()).panes[i]?.path === path, { what: `pane ${i} at ${path}` });
};

// ---- xdotool on the Xvfb display ----
const xdo = (...args) => execFileSync("xdotool", args.map(String)).toString().trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function windowOrigin() {
  for (const w of xdo("search", "--onlyvisible", "--name", "^Tessivar$").split("\n")) {
    const geo = xdo("getwindowgeometry", w);
    const m = /Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+)/.exec(geo);
    if (m && Number(m[3]) >= 960) return { x: Number(m[1]), y: Number(m[2]) };
  }
  throw new Error("the program's window is not on the display");
}
const centre = (selector) => drv.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return { x: Math.round(r.x + Math.min(40, r.width / 2)), y: Math.round(r.y + r.height / 2) };`, [selector]);
async function glide(from, to, steps = 15) {
  for (let k = 1; k <= steps; k++) {
    xdo("mousemove", Math.round(from.x + ((to.x - from.x) * k) / steps), Math.round(from.y + ((to.y - from.y) * k) / steps));
    await sleep(20);
  }
}

test("the local pane lists the home folder; folders open, Back returns, hidden files show on request", async () => {
  await click(E("tab-sftp"));
  await waitNames(0, (n) => n.includes("work") && n.includes("outside"), "the home folder in the left pane");
  assert.equal(await text(`${P(0)} ${E("source-label")}`), "This PC");
  await pressRow(0, "work", true);
  await waitNames(0, (n) => n.join() === "nested,big.bin,notes.txt", "the work folder");
  assert.equal((await state()).panes[0].path, join(home, "work"));
  assert.equal(await text(`${P(0)} ${E("crumb-current")}`), "work");
  assert.match(await text(`${P(0)} ${E("pane-footer")}`), /^3 items$/);
  await click(`${P(0)} ${E("pane-hidden")}`);
  await waitNames(0, (n) => n.includes(".secret"), "the hidden file");
  await click(`${P(0)} ${E("pane-hidden")}`);
  await click(`${P(0)} ${E("sort-size")}`);
  await waitNames(0, (n) => n.join() === "nested,big.bin,notes.txt", "sorted by size, largest first");
  await click(`${P(0)} ${E("pane-back")}`);
  await waitFor(async () => (await state()).panes[0].path === home, { what: "back at home" });
  await click(`${P(0)} ${E("pane-forward")}`);
  await waitFor(async () => (await state()).panes[0].path === join(home, "work"), { what: "forward to work" });
  await pressRow(0, "notes.txt");
  await press(0, KEY.backspace);
  await waitFor(async () => (await state()).panes[0].path === home, { what: "up to home" });
  assert.deepEqual((await state()).panes[0].selected, [join(home, "work")]);
});

test("the right pane connects to the server from its source picker and lists the remote folder", async () => {
  await click(`${P(1)} ${E("source-picker")}`);
  await waitFor(() => exists(`${E("source-host")}[data-alias="files-host"]`), { what: "the host in the source menu" });
  await click(`${E("source-host")}[data-alias="files-host"]`);
  await waitFor(async () => (await text(`${P(1)} ${E("source-label")}`)) === "files-host", { what: "the SFTP pane" });
  await waitFor(async () => (await state()).panes[1]?.path, { what: "the remote home folder" });
  await goTo(1, remote);
  await waitNames(1, (n) => n.join() === "inbox,server.log", "the remote fixture");
  assert.equal(await exists(`${P(1)} ${E("volumes-button")}`), false);
  await pressRow(1, "server.log", true);
  await waitFor(() => exists(E("pane-1-message")), { what: "the banner about remote files" });
  assert.equal(await text(E("pane-1-message-text")), "To open a file from the server, copy it to this computer.");
  await click(E("pane-1-message-dismiss"));
});

test("a new folder, a rename and a delete on the server", async () => {
  await pressRow(1, "inbox");
  await press(1, KEY.f7);
  await waitFor(() => exists(E("name-input")), { what: "the new folder dialog" });
  await drv.execute(`document.querySelector('[data-testid="name-input"]').select()`);
  await typeInto(E("name-input"), "made-here" + KEY.enter);
  await waitNames(1, (n) => n.includes("made-here"), "the new folder");
  assert.deepEqual((await state()).panes[1].selected, [`${remote}/made-here`]);
  assert.ok(existsSync(join(remote, "made-here")));

  await press(1, KEY.f2);
  await waitFor(() => exists(E("rename-dialog")), { what: "the rename dialog" });
  await drv.execute(`document.querySelector('[data-testid="name-input"]').select()`);
  await typeInto(E("name-input"), "inbox" + KEY.enter);
  await waitFor(async () => (await text(E("name-error"))) === "An item with this name already exists in this folder.", { what: "the taken name" });
  await drv.execute(`document.querySelector('[data-testid="name-input"]').select()`);
  await typeInto(E("name-input"), "renamed" + KEY.enter);
  await waitNames(1, (n) => n.includes("renamed") && !n.includes("made-here"), "the renamed folder");
  assert.ok(existsSync(join(remote, "renamed")));

  await press(1, KEY.del);
  await waitFor(() => exists(E("delete-dialog")), { what: "the delete confirmation" });
  assert.equal(await drv.execute(`return document.querySelector('[data-testid="delete-dialog"] h2').textContent`), "Delete “renamed” permanently?");
  await click(E("delete-confirm"));
  await waitNames(1, (n) => !n.includes("renamed"), "the deleted folder gone");
  assert.equal(existsSync(join(remote, "renamed")), false);
});

test("a new folder and a rename in the local pane, and Delete moves to the trash", async () => {
  await pressRow(0, "work", true);
  await waitNames(0, (n) => n.includes("notes.txt"), "the work folder");
  await press(0, KEY.f7);
  await waitFor(() => exists(E("name-input")), { what: "the new folder dialog" });
  await drv.execute(`document.querySelector('[data-testid="name-input"]').select()`);
  await typeInto(E("name-input"), "scratch" + KEY.enter);
  await waitNames(0, (n) => n.includes("scratch"), "the new local folder");
  await press(0, KEY.f2);
  await waitFor(() => exists(E("rename-dialog")), { what: "the rename dialog" });
  await drv.execute(`document.querySelector('[data-testid="name-input"]').select()`);
  await typeInto(E("name-input"), "scratch2" + KEY.enter);
  await waitNames(0, (n) => n.includes("scratch2") && !n.includes("scratch"), "the renamed local folder");
  await press(0, KEY.del);
  await waitNames(0, (n) => !n.includes("scratch2"), "the folder gone to the trash");
  assert.equal(existsSync(join(home, "work/scratch2")), false);
  assert.equal(await exists(E("delete-dialog")), false);
});

// Waits until every job started since `before` (the keys then listed) is done.
async function newJobsDone(before, count) {
  return waitFor(async () => {
    const fresh = (await state()).transfers.filter((j) => !before.includes(j.key));
    const failed = fresh.find((j) => j.state === "failed");
    if (failed) throw new Error(`transfer failed: ${JSON.stringify(failed.error)}`);
    return fresh.length >= count && fresh.every((j) => j.state === "done") && fresh;
  }, { what: `${count} finished transfer(s)`, timeout: 60000 });
}
const jobKeys = async () => (await state()).transfers.map((j) => j.key);

test("F5 copies the selection into the other pane's folder, with a row in the transfers panel", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  await pressRow(0, "notes.txt");
  const before = await jobKeys();
  await press(0, KEY.f5);
  await waitFor(() => exists(E("transfer-row")), { what: "the transfers panel" });
  assert.equal(await text(E("transfer-title")), "Copying “notes.txt”: this computer → files-host");
  const jobs = await newJobsDone(before, 1);
  assert.equal(jobs[0].doneBytes, "local notes\n".length);
  await waitNames(1, (n) => n.includes("notes.txt"), "the copy in the remote pane");
  assert.equal(readFileSync(join(remote, "notes.txt"), "utf8"), "local notes\n");
  assert.match(await text(E("transfer-status")), /Done/);
  // A second copy gets a free name.
  await press(0, KEY.f5);
  await waitNames(1, (n) => n.includes("notes (2).txt"), "the second copy");
  await waitFor(async () => !(await exists(E("transfer-row"))), { what: "done rows leaving after 5 s", timeout: 20000 });
});

test("Ctrl+C on the server and Ctrl+V in the local pane copies the file down and selects it", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  await pressRow(1, "server.log");
  await press(1, KEY.ctrl + "c" + KEY.none);
  await waitFor(async () => (await state()).clipboard?.mode === "copy", { what: "the file clipboard" });
  const before = await jobKeys();
  await press(0, KEY.ctrl + "v" + KEY.none);
  await newJobsDone(before, 1);
  assert.equal(readFileSync(join(home, "work/server.log"), "utf8"), "remote text\n");
  await waitFor(async () => (await state()).panes[0].selected.join() === join(home, "work/server.log"), { what: "the pasted file selected" });
  assert.equal(await text(E("transfer-title")), "Copying “server.log”: files-host → this computer");
});

test("a large upload shows its progress and can be cancelled", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  await goTo(0, home);
  await pressRow(0, "huge.iso");
  const before = await jobKeys();
  await press(0, KEY.f5);
  const row = await waitFor(async () => {
    const job = (await state()).transfers.find((j) => !before.includes(j.key));
    return job?.state === "running" && job.doneBytes > 0 && job.id !== null && job;
  }, { what: "the upload running", timeout: 30000 });
  const sel = `${E("transfer-row")}[data-key="${row.key}"]`;
  await waitFor(async () => /of 1\.0 GB/.test(await text(`${sel} ${E("transfer-status")}`)), { what: "bytes of the total in the status" });
  assert.ok(await exists(`${sel} ${E("transfer-percent")}`), "the percentage shows while running");
  await click(`${sel} ${E("transfer-cancel")}`);
  await waitFor(async () => (await state()).transfers.find((j) => j.key === row.key)?.state === "cancelled", { what: "the cancelled job", timeout: 60000 });
  assert.equal(await text(`${sel} ${E("transfer-status")}`), "Cancelled");
  await waitFor(() => !existsSync(join(remote, "huge.iso")), { what: "the partial upload removed" });
  await click(`${sel} ${E("transfer-dismiss")}`);
  await waitFor(async () => !(await exists(sel)), { what: "the row removed" });
  await pressRow(0, "work", true);
  await waitNames(0, (n) => n.includes("big.bin"), "the work folder again");
});

test("F6 moves a folder with a link to the server: the link stays and the row says the source was kept in part", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  mkdirSync(join(home, "moving"));
  writeFileSync(join(home, "moving/keep.txt"), "moved\n");
  symlinkSync("keep.txt", join(home, "moving/to-keep"));
  await goTo(0, home);
  await pressRow(0, "moving");
  const before = await jobKeys();
  await press(0, KEY.f6);
  const [job] = await newJobsDone(before, 1);
  const sel = `${E("transfer-row")}[data-key="${job.key}"]`;
  assert.equal(await text(`${sel} ${E("transfer-kept")}`), " · source kept in part: links stayed in the source (1)");
  assert.equal(readFileSync(join(remote, "moving/keep.txt"), "utf8"), "moved\n");
  assert.ok(!existsSync(join(home, "moving/keep.txt")), "the copied file left the source");
  assert.equal(readlinkSync(join(home, "moving/to-keep")), "keep.txt");
  // The row stays until it is dismissed.
  await click(`${sel} ${E("transfer-dismiss")}`);
  await waitFor(async () => !(await exists(sel)), { what: "the row removed" });
  await pressRow(0, "work", true);
  await waitNames(0, (n) => n.includes("big.bin"), "the work folder again");
});

test("after a folder copy killed half way, the next copy into that place says the half folder is incomplete and clears its parts", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  const src = join(home, "half-src/tree"), dest = join(home, "half-dest");
  for (const sub of ["a", "b"]) {
    mkdirSync(join(src, sub), { recursive: true });
    for (let i = 0; i < 3; i++) writeFileSync(join(src, sub, `f${i}.txt`), `${sub}${i}\n`);
  }
  mkdirSync(dest);
  // Another copy of the program, stopped with its fourth file's part made inside the new folder,
  // then killed.
  const held = join(home, "held");
  const env = { ...process.env, HOME: home, TV_HOLD_AT: "part:4", TV_HOLD_REPORT: held };
  delete env.XDG_DATA_HOME;
  const cmd = spawn(CMD, [], { stdio: ["pipe", "ignore", "inherit"], env });
  cmd.stdin.write(`${JSON.stringify({ id: 1, cmd: "transfer_start", args: { request: { from: { kind: "local" }, to: { kind: "local" },
    sources: [src], destDir: dest, mode: "copy" }, onEvent: { $channel: "t" } } })}\n`);
  await waitFor(() => existsSync(held), { what: "the other program held at a part", timeout: 30000 });
  cmd.kill("SIGKILL");
  await new Promise((r) => cmd.once("exit", r));
  const partsBelow = () => ["a", "b"].flatMap((sub) => {
    const dir = join(dest, "tree", sub);
    return existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith(".tessivar-part-")) : [];
  });
  assert.ok(partsBelow().length > 0, "the killed copy left a part inside its folder");

  // In the window: the server's file copied into that folder with F5.
  await goTo(0, dest);
  await pressRow(1, "server.log");
  const before = await jobKeys();
  await press(1, KEY.f5);
  const [job] = await newJobsDone(before, 1);
  const sel = `${E("transfer-row")}[data-key="${job.key}"]`;
  assert.equal(await text(`${sel} ${E("transfer-unfinished")}`), " · an earlier copy did not finish: “tree” is incomplete");
  assert.deepEqual(partsBelow(), []);
  assert.equal(readFileSync(join(dest, "server.log"), "utf8"), "remote text\n");
  // Drawn in the language and theme chosen since, and told in the Logs.
  const page = pageOf(drv);
  await page.language("ru");
  await page.theme(true);
  await click(E("tab-connections"));
  await click(E("nav-logs"));
  await waitFor(async () => (await drv.execute("return document.body.textContent")).includes(`An earlier copy did not finish: ${join(dest, "tree")} is incomplete`),
    { what: "the warning in the Logs" });
  await click(E("tab-sftp"));
  await waitFor(async () => (await text(`${sel} ${E("transfer-unfinished")}`)) === " · прежнее копирование не завершилось: «tree» — неполная копия",
    { what: "the row in Russian" });
  shot();
  await page.language("en");
  await page.theme(false);
  await click(E("tab-sftp"));
  // The row stays until it is dismissed.
  await waitFor(() => exists(sel), { what: "the row" });
  await click(`${sel} ${E("transfer-dismiss")}`);
  await waitFor(async () => !(await exists(sel)), { what: "the row removed" });
  await goTo(0, join(home, "work"));
});

test("a pointer drag from the local pane onto a remote folder row copies into it", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  const before = await jobKeys();
  const origin = windowOrigin();
  const from = await centre(rowSel(0, "big.bin"));
  const to = await centre(rowSel(1, "inbox"));
  xdo("mousemove", origin.x + from.x, origin.y + from.y);
  xdo("mousedown", 1);
  await glide({ x: origin.x + from.x, y: origin.y + from.y }, { x: origin.x + to.x, y: origin.y + to.y });
  await waitFor(async () => (await text(E("drag-label-text"))) === "Copy to “inbox”", { what: "the drag label" });
  xdo("mouseup", 1);
  await newJobsDone(before, 1);
  assert.equal(readFileSync(join(remote, "inbox/big.bin")).length, 300_000);
});

test("files dropped from another program land in the folder under the pointer", async (t) => {
  if (!transfers) return t.skip(NO_ENGINE);
  const origin = windowOrigin();
  const to = await centre(rowSel(1, "inbox"));
  const source = spawn(DRAG_SOURCE, [join(home, "outside/dropped.txt")], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise((resolve, reject) => {
      source.stdout.once("data", resolve);
      source.once("exit", (code) => reject(new Error(`drag source exited with ${code}`)));
    });
    xdo("mousemove", 100, 50);
    xdo("mousedown", 1);
    await glide({ x: 100, y: 50 }, { x: origin.x + to.x, y: origin.y + to.y }, 25);
    await waitFor(() => exists(`${rowSel(1, "inbox")}.outline`), { what: "the folder row outlined as the drop target" });
    xdo("mouseup", 1);
    // The file appears on the server before its bytes are all written: wait for the whole copy.
    const dropped = join(remote, "inbox/dropped.txt");
    await waitFor(() => existsSync(dropped) && readFileSync(dropped, "utf8") === "from the desktop\n", {
      what: "the dropped file on the server",
      timeout: 30000,
    });
    assert.equal(readFileSync(dropped, "utf8"), "from the desktop\n");
  } finally {
    source.kill();
  }
});
