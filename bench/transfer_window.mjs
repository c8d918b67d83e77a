// Transfers in the real window, run by hand: one large file, and folders of many 4 KiB files,
// copied with F5 from the local pane to an SFTP pane of the test sshd and back, timed from the
// key press until the transfers panel reports the job done, beside OpenSSH's sftp put and get
// (`-r` for the folders) on the same sshd with the same key; runs interleaved, medians and
// ratios printed with the load average. Asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/transfer_window.mjs [MiB (1024)] [rounds (3)] [small files (1000,10000)]
//
// A size of 0 (or an empty list) leaves that part out.
//
// Needs root (the key user of tests/peers), the program built with its interface
// (scripts/build.sh) and e2e/ set up as for the end-to-end flows.
import { execFileSync, spawnSync } from "node:child_process";
import { chownSync, closeSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "../e2e/webdriver.mjs";
import { startPeers } from "../e2e/peers.mjs";

const mib = Number(process.argv[2] ?? 1024);
const rounds = Number(process.argv[3] ?? 3);
const smallCounts = (process.argv[4] ?? "1000,10000").split(",").map(Number).filter((n) => n > 0);
const loadBefore = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

const peers = await startPeers();
const { info } = peers;
const user = execFileSync("getent", ["passwd", info.pkUser]).toString().split(":");
const remote = join(user[5], `bench-window-${process.pid}`);
mkdirSync(remote, { recursive: true });
chownSync(remote, Number(user[2]), Number(user[3]));
let home;
const drv = await Driver.start({
  prepare: (h) => {
    home = h;
    const ssh = join(h, ".ssh");
    mkdirSync(ssh, { recursive: true, mode: 0o700 });
    writeFileSync(join(ssh, "config"), `Host files-host\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n`
      + `  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n  UserKnownHostsFile ${join(ssh, "known_hosts")}\n`, { mode: 0o600 });
    writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`, { mode: 0o600 });
    mkdirSync(join(h, "up"), { recursive: true });
    mkdirSync(join(h, "down"), { recursive: true });
    const fd = openSync(join(h, "up/big.bin"), "w");
    const block = randomBytes(1 << 20);
    for (let i = 0; i < mib; i++) writeSync(fd, block);
    closeSync(fd);
    const four = Buffer.alloc(4096, "s");
    for (const n of smallCounts) {
      const folder = join(h, "up", `small-${n}`);
      mkdirSync(folder);
      for (let i = 0; i < n; i++) writeFileSync(join(folder, `f${i}`), four);
    }
  },
});
await drv.newSession();
await waitForPage(drv);

const E = (id) => `[data-testid="${id}"]`;
const P = (i) => `${E(`pane-${i}`)}`;
const find = async (selector) => Object.values(await drv.cmd("POST", "/element", { using: "css selector", value: selector }))[0];
const click = async (selector) => drv.cmd("POST", `/element/${await find(selector)}/click`, {});
const typeInto = async (selector, text) => drv.cmd("POST", `/element/${await find(selector)}/value`, { text });
const exists = (selector) => drv.execute("return !!document.querySelector(arguments[0])", [selector]);
const text = (selector) => drv.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", [selector]);
const state = () => drv.execute("return window.__tvFiles.state()");
const names = (i) => drv.execute(`return [...document.querySelectorAll('${P(i)} [data-testid="file-name"]')].map((e) => e.textContent)`);
const KEY = { enter: "\uE007", f5: "\uE035" };
const press = async (i, keys) => {
  await drv.execute(`document.querySelector('${P(i)} [data-testid="file-list"]').focus()`);
  await typeInto(`${P(i)} ${E("file-list")}`, keys);
};
const pressRow = (i, name) => drv.execute(
  `const el = document.querySelector(arguments[0]); el.scrollIntoView({ block: "nearest" });
   const r = el.getBoundingClientRect(); const o = { bubbles: true, button: 0, clientX: r.x + 20, clientY: r.y + r.height / 2 };
   el.dispatchEvent(new MouseEvent("mousedown", o)); el.dispatchEvent(new MouseEvent("mouseup", o)); el.dispatchEvent(new MouseEvent("click", o));
   window.dispatchEvent(new MouseEvent("mouseup", o)); return true;`, [`${P(i)} [data-testid="file-row"][data-path$="/${name}"]`]);
const goTo = async (i, path) => {
  await drv.execute(`document.querySelector('${P(i)} [data-testid="path-bar"]').click()`);
  await waitFor(() => exists(`${P(i)} ${E("path-input")}`), { what: "the path field" });
  // Everything in the field is replaced by what is typed.
  await drv.execute(`document.querySelector('${P(i)} [data-testid="path-input"]').select()`);
  await typeInto(`${P(i)} ${E("path-input")}`, path + KEY.enter);
  await waitFor(async () => (await state()).panes[i]?.path === path, { what: `pane ${i} at ${path}` }).catch(async (e) => {
    console.error(JSON.stringify((await state()).panes[i]));
    throw e;
  });
};
const clear = (dir) => {
  for (const n of readdirSync(dir)) rmSync(join(dir, n), { recursive: true, force: true });
};

await click(E("tab-sftp"));
await waitFor(() => exists(`${P(1)} ${E("source-picker")}`), { what: "the two panes" });
await click(`${P(1)} ${E("source-picker")}`);
await waitFor(() => exists(`${E("source-host")}[data-alias="files-host"]`), { what: "the host in the source menu" });
await click(`${E("source-host")}[data-alias="files-host"]`);
await waitFor(async () => (await text(`${P(1)} ${E("source-label")}`)) === "files-host", { what: "the SFTP pane" });
await waitFor(async () => !!(await state()).panes[1]?.path, { what: "the remote home listed", timeout: 30000 });

// F5 on `name` in pane `from`; seconds until its job is done.
async function f5(from, name) {
  await waitFor(async () => (await names(from)).includes(name), { what: `${name} in pane ${from}`, timeout: 60000 });
  await pressRow(from, name);
  const before = (await state()).transfers.map((j) => j.key);
  const t0 = process.hrtime.bigint();
  await press(from, KEY.f5);
  await waitFor(async () => {
    const job = (await state()).transfers.find((j) => !before.includes(j.key));
    if (job?.state === "failed") throw new Error(`transfer failed: ${JSON.stringify(job.error)}`);
    return job?.state === "done";
  }, { what: "the transfer done", timeout: 600000, interval: 20 });
  return Number(process.hrtime.bigint() - t0) / 1e9;
}
const openssh = (batch) => {
  const t0 = process.hrtime.bigint();
  const r = spawnSync("sftp", ["-q", "-F", join(home, ".ssh/config"), "-o", "BatchMode=yes", "-o", "Ciphers=chacha20-poly1305@openssh.com", "-b", "-", "files-host"],
    { input: batch, env: { ...process.env, HOME: home } });
  if (r.status !== 0) throw new Error(`sftp failed: ${r.stderr}`);
  return Number(process.hrtime.bigint() - t0) / 1e9;
};

const local = join(home, "up"), down = join(home, "down");
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
// Rounds of one item up and down, ours (F5) and OpenSSH's; the medians in seconds.
async function measure(name, folder) {
  const t = { upOurs: [], upTheirs: [], downOurs: [], downTheirs: [] };
  const r = folder ? "-r " : "";
  for (let round = 0; round < rounds; round++) {
    clear(remote);
    clear(down);
    await goTo(0, local);
    await goTo(1, remote);
    t.upOurs.push(await f5(0, name));
    await goTo(0, down);
    t.downOurs.push(await f5(1, name));
    clear(remote);
    t.upTheirs.push(openssh(`put ${r}${join(local, name)} ${remote}/\n`));
    clear(down);
    t.downTheirs.push(openssh(`get ${r}${join(remote, name)} ${down}/\n`));
  }
  clear(remote);
  clear(down);
  return Object.fromEntries(Object.entries(t).map(([k, v]) => [k, median(v)]));
}

const lines = [];
if (mib > 0) {
  const m = await measure("big.bin", false);
  const rate = (s) => mib / s;
  lines.push(`real window, a file of ${mib} MiB, ${rounds} rounds, medians (F5 until the panel says done):`);
  lines.push(`  upload:   ${rate(m.upOurs).toFixed(1)} MiB/s, OpenSSH sftp put ${rate(m.upTheirs).toFixed(1)} MiB/s, ratio ${(m.upTheirs / m.upOurs).toFixed(2)}`);
  lines.push(`  download: ${rate(m.downOurs).toFixed(1)} MiB/s, OpenSSH sftp get ${rate(m.downTheirs).toFixed(1)} MiB/s, ratio ${(m.downTheirs / m.downOurs).toFixed(2)}`);
}
for (const n of smallCounts) {
  const m = await measure(`small-${n}`, true);
  const rate = (s) => (n / s).toFixed(0);
  lines.push(`real window, a folder of ${n} files of 4 KiB, ${rounds} rounds, medians (ratio: OpenSSH's time / ours):`);
  lines.push(`  upload:   ${rate(m.upOurs)} files/s, OpenSSH sftp put -r ${rate(m.upTheirs)} files/s, ratio ${(m.upTheirs / m.upOurs).toFixed(2)}`);
  lines.push(`  download: ${rate(m.downOurs)} files/s, OpenSSH sftp get -r ${rate(m.downTheirs)} files/s, ratio ${(m.downTheirs / m.downOurs).toFixed(2)}`);
}
const loadAfter = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`load average before: ${loadBefore}, after: ${loadAfter}`);
for (const l of lines) console.log(l);
await drv.stop();
await peers.stop();
rmSync(remote, { recursive: true, force: true });
