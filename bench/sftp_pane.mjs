// A remote folder in the real window, run by hand (see README.md): the right file pane connected
// over SFTP to the suite's sshd enters folders of 1,000, 10,000 and 100,000 entries; the time from
// entering to the listing applied and to the first painted rows, beside OpenSSH `sftp -b` running
// `ls -la` of the same folder minus `sftp -b` with an empty batch (its connect), on the same sshd
// with the same key. Medians and their ratio; asserts nothing. Needs root (the key user of
// tests/peers) and build/e2e/tv-e2e-peers.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/sftp_pane.mjs [runs]
import { execFileSync } from "node:child_process";
import { chownSync, closeSync, existsSync, mkdirSync, openSync, rmSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { Driver, waitFor, waitForPage } from "../e2e/webdriver.mjs";
import { startPeers } from "../e2e/peers.mjs";
import { E, pageOf } from "../e2e/page.mjs";

const runs = Number(process.argv[2] ?? 3);
const SIZES = [1000, 10000, 100000];
const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (from) => Number(process.hrtime.bigint() - from) / 1e6;

const peers = await startPeers();
const { info } = peers;
const user = execFileSync("getent", ["passwd", info.pkUser]).toString().split(":");
const [uid, gid] = [Number(user[2]), Number(user[3])];
const base = join(user[5], `bench-sftp-pane-${process.pid}`);
const own = (p) => chownSync(p, uid, gid);
mkdirSync(base, { recursive: true });
own(base);
const folders = new Map();
for (const n of SIZES) {
  const dir = join(base, `list-${n}`);
  mkdirSync(dir);
  own(dir);
  for (let i = 0; i < n; i++) closeSync(openSync(join(dir, `file-with-a-name-of-some-length-${String(i).padStart(6, "0")}.txt`), "w"));
  folders.set(n, dir);
}

// OpenSSH's side: the same host, key and known host key as the program's.
const work = join(base, "openssh");
mkdirSync(work);
writeFileSync(join(work, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`);
writeFileSync(join(work, "config"), `Host pk\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n`
  + `  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n  UserKnownHostsFile ${join(work, "known_hosts")}\n  BatchMode yes\n`);
writeFileSync(join(work, "empty"), "");
const sftpB = (batch) => {
  const t = process.hrtime.bigint();
  execFileSync("sftp", ["-q", "-F", join(work, "config"), "-b", batch, "pk"], { stdio: ["ignore", "ignore", "inherit"], maxBuffer: 1 << 30 });
  return ms(t);
};

let drv;
try {
  drv = await Driver.start({
    // A desktop's locale, as users run it: under the C locale the page's collator is the POSIX
    // one, whose order the page's fast name keys do not follow, so every sort takes the slow road.
    env: { LANG: /^(C|POSIX)?([._@]|$)/.test(process.env.LANG ?? "") ? "en_US.UTF-8" : process.env.LANG },
    prepare(home) {
      const ssh = join(home, ".ssh");
      mkdirSync(ssh, { recursive: true, mode: 0o700 });
      writeFileSync(join(ssh, "config"), `Host bench-host\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n`
        + `  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n`, { mode: 0o600 });
      writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`, { mode: 0o600 });
    },
  });
  await drv.newSession();
  await waitForPage(drv);
  await drv.cmd("POST", "/timeouts", { script: 600000 });
  // Driver clicks (pointer events), as the source menu opens on them; each waits for its element.
  const page = pageOf(drv);
  await page.click(E("tab-sftp"));
  await waitFor(() => drv.execute("return !!window.__tvFiles && !!window.__tvFiles.state().panes[1]"), { what: "the right pane" });
  await page.click(`${E("pane-1")} ${E("source-picker")}`);
  await page.click(`${E("source-host")}[data-alias="bench-host"]`);
  // Until the connect is done the right pane is still the local one, with its folder listed:
  // wait for the remote pane's own first listing.
  await waitFor(() => drv.execute("const p = window.__tvFiles.state().panes[1]; return !!p && p.source.kind === 'sftp' && p.path !== null"),
    { what: "the remote home folder" });
  const open = (path) => drv.executeAsync("const done = arguments[arguments.length - 1]; window.__tvFiles.open(1, arguments[0]).then(done);", [path]);

  console.log(`remote folders over SFTP in the real window (Xvfb, WebKitGTK), ${runs} runs each, medians`);
  for (const [n, dir] of folders) {
    const batch = join(work, `ls-${n}`);
    writeFileSync(batch, `ls -la ${dir}\n`);
    const list = [], paint = [], theirs = [], connect = [];
    let rows = 0;
    for (let r = 0; r < runs; r++) {
      const got = await open(dir);
      if (!got.ok) throw new Error(`the folder of ${n} entries did not open`);
      list.push(got.listMs);
      paint.push(got.paintMs);
      rows = got.rows;
      await open(base);
      theirs.push(sftpB(batch));
      connect.push(sftpB(join(work, "empty")));
    }
    const openssh = median(theirs) - median(connect);
    console.log(`  ${n} entries: entering to listing applied ${median(list).toFixed(0)} ms, to first rows painted ${median(paint).toFixed(0)} ms`
      + ` (${rows} rows drawn); OpenSSH sftp -b 'ls -la' ${median(theirs).toFixed(0)} ms minus its connect ${median(connect).toFixed(0)} ms`
      + ` = ${openssh.toFixed(0)} ms; ratio painted/OpenSSH `
      + (openssh >= 20 ? (median(paint) / openssh).toFixed(2) : "none (OpenSSH's listing is inside its connect's spread)")
      + `; load average ${load()}`);
  }
} finally {
  await drv?.stop();
  await peers.stop();
  if (existsSync(base)) rmSync(base, { recursive: true, force: true });
}
