// End-to-end terminal throughput, run by hand (see README.md): a remote `cat` of 64 MiB into
// a terminal of the real program, timed from the Enter key until the page's emulator has
// parsed the last byte and drawn a frame; beside it the same emulator in the same page fed
// the same amount from memory, and the ratio of the two.
import { Driver, waitFor, waitForPage } from "../e2e/webdriver.mjs";
import { startPeers } from "../e2e/peers.mjs";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const MIB = 1 << 20;
const TOTAL = Number(process.env.TV_BENCH_MIB ?? 64) * MIB;
const FILE = "/tmp/tv-bench-cat.txt";

const peers = await startPeers();
const { info } = peers;
const drv = await Driver.start({
  prepare(home) {
    const ssh = join(home, ".ssh");
    mkdirSync(ssh, { recursive: true, mode: 0o700 });
    writeFileSync(join(ssh, "config"),
      `Host bench\n  HostName 127.0.0.1\n  Port ${info.mainPort}\n  User ${info.pkUser}\n  IdentityFile ${info.keyPlain}\n  IdentitiesOnly yes\n`, { mode: 0o600 });
    writeFileSync(join(ssh, "known_hosts"), `[127.0.0.1]:${info.mainPort} ${info.mainHostKey}\n`, { mode: 0o600 });
  },
});
try {
  await drv.newSession();
  await waitForPage(drv);
  await drv.cmd("POST", "/timeouts", { script: 600000 });
  const opened = await drv.executeAsync("const done = arguments[arguments.length - 1]; window.__tvProbe.openTerminal('bench').then(done);");
  if (!opened.ok) throw new Error(`connect failed: ${JSON.stringify(opened.error)}`);
  const key = opened.value;
  const stats = () => drv.execute("return window.__tvProbe.terminalStats(arguments[0])", [key]);
  await waitFor(async () => (await stats())?.state === "open", { what: "the terminal" });
  const say = (text) => drv.execute("return window.__tvProbe.type(arguments[0], arguments[1])", [key, text]);
  const shows = (re, what) => waitFor(async () => re.test((await drv.execute("return window.__tvProbe.terminalText(arguments[0], 5)", [key])) ?? ""), { timeout: 120000, what });
  await say(`yes 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz' | head -c ${TOTAL} > ${FILE}; echo READY-$((20+22))\r`);
  await shows(/READY-42/, "the file");
  await say("clear\r");
  await new Promise((r) => setTimeout(r, 500));

  const remote = await drv.executeAsync(`
    const [key, total, file, done] = arguments;
    const probe = window.__tvProbe;
    const start = probe.terminalStats(key).parsed;
    const t0 = performance.now();
    probe.type(key, "cat " + file + "\\r");
    const tick = () => {
      const s = probe.terminalStats(key);
      if (s.parsed - start >= total) requestAnimationFrame(() => done({ ms: performance.now() - t0, bytes: s.parsed - start }));
      else setTimeout(tick, 5);
    };
    tick();`, [key, TOTAL, FILE]);
  await say(`rm -f ${FILE}\r`);
  const local = await drv.executeAsync(
    "const [total, chunk, done] = arguments; window.__tvProbe.renderFromMemory(total, chunk).then(done);", [TOTAL, 32 * 1024]);

  const rate = (r) => (r.bytes / MIB) / (r.ms / 1000);
  const remoteRate = rate(remote);
  const localRate = rate(local);
  console.log(`terminal end to end: ${(TOTAL / MIB).toFixed(0)} MiB remote cat in ${(remote.ms / 1000).toFixed(2)} s = ${remoteRate.toFixed(1)} MiB/s`);
  console.log(`same emulator from memory: ${(local.ms / 1000).toFixed(2)} s = ${localRate.toFixed(1)} MiB/s`);
  console.log(`ratio end-to-end / from memory: ${(remoteRate / localRate).toFixed(2)}`);
} finally {
  await drv.stop();
  await peers.stop();
}
