// Transfers in the real window, run by hand: one large file copied with F5 from the local pane
// to an SFTP pane of the test sshd and back, timed from the key press until the transfers panel
// reports the job done, beside OpenSSH's sftp put and get on the same sshd with the same key;
// runs interleaved, medians and ratios printed. Asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/transfer_window.mjs [MiB (1024)] [rounds (3)]
//
// Needs root (the key user of tests/peers), the program built with its interface
// (scripts/build.sh) and e2e/ set up as for the end-to-end flows.
import { execFileSync, spawnSync } from "node:child_process";
import { chownSync, closeSync, mkdirSync, openSync, readdirSync, rmSync, writeFileSync, writeSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "../e2e/webdriver.mjs";
import { startPeers } from "../e2e/peers.mjs";

const mib = Number(process.argv[2] ?? 1024);
const rounds = Number(process.argv[3] ?? 3);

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

const t = { upOurs: [], upTheirs: [], downOurs: [], downTheirs: [] };
const local = join(home, "up"), down = join(home, "down");
for (let r = 0; r < rounds; r++) {
  clear(remote);
  clear(down);
  await goTo(0, local);
  await goTo(1, remote);
  t.upOurs.push(await f5(0, "big.bin"));
  await goTo(0, down);
  t.downOurs.push(await f5(1, "big.bin"));
  clear(remote);
  t.upTheirs.push(openssh(`put ${join(local, "big.bin")} ${remote}/\n`));
  clear(down);
  t.downTheirs.push(openssh(`get ${join(remote, "big.bin")} ${down}/\n`));
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const rate = (v) => mib / median(v);
console.log(`real window, a file of ${mib} MiB, ${rounds} rounds, medians (F5 until the panel says done):`);
console.log(`  upload:   ${rate(t.upOurs).toFixed(1)} MiB/s, OpenSSH sftp put ${rate(t.upTheirs).toFixed(1)} MiB/s, ratio ${(rate(t.upOurs) / rate(t.upTheirs)).toFixed(2)}`);
console.log(`  download: ${rate(t.downOurs).toFixed(1)} MiB/s, OpenSSH sftp get ${rate(t.downTheirs).toFixed(1)} MiB/s, ratio ${(rate(t.downOurs) / rate(t.downTheirs)).toFixed(2)}`);
await drv.stop();
await peers.stop();
rmSync(remote, { recursive: true, force: true });
