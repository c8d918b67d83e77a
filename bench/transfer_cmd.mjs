// Transfers through tessivar-cmd, the headless command client: one large file uploaded and
// downloaded over an SFTP session of the test sshd (tv-e2e-peers), beside OpenSSH's sftp put
// and get on the same sshd with the same key, runs interleaved, medians and ratios printed.
// Measures the back end as the program runs it, behind its JSON command surface.
//
//   node bench/transfer_cmd.mjs [MiB (1024)] [rounds (3)]
//
// Needs root (the key user of tests/peers) and a build with the tests (tessivar-cmd and
// tv-e2e-peers).
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync, openSync, writeSync, closeSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const ROOT = resolve(new URL("..", import.meta.url).pathname);
const CMD = process.env.TESSIVAR_CMD ?? join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");
const PEERS = join(ROOT, "build/e2e/tv-e2e-peers");
const mib = Number(process.argv[2] ?? 1024);
const rounds = Number(process.argv[3] ?? 3);

const peersProc = spawn(PEERS, [], { stdio: ["pipe", "pipe", "inherit"] });
const peers = await new Promise((ok) => createInterface({ input: peersProc.stdout }).once("line", (l) => ok(JSON.parse(l))));
if (!peers.ok) throw new Error(`peers did not start: ${peers.why}`);

const work = mkdtempSync(join(tmpdir(), "tv-bench-cmd-"));
chmodSync(work, 0o755);
const home = join(work, "home");
mkdirSync(join(home, ".ssh"), { recursive: true });
const key = join(home, ".ssh/id_plain");
spawnSync("cp", [peers.keyPlain, key]);
chmodSync(key, 0o600);
const config = join(home, ".ssh/config");
writeFileSync(config, `Host pk\n  HostName 127.0.0.1\n  Port ${peers.mainPort}\n  User ${peers.pkUser}\n  IdentityFile ${key}\n  UserKnownHostsFile ${join(home, ".ssh/known_hosts")}\n`);
writeFileSync(join(home, ".ssh/known_hosts"), `[127.0.0.1]:${peers.mainPort} ${peers.mainHostKey}\n`);

const file = join(work, "big.bin");
{
  const fd = openSync(file, "w");
  const block = randomBytes(1 << 20);
  for (let i = 0; i < mib; i++) writeSync(fd, block);
  closeSync(fd);
  chmodSync(file, 0o644);
}
const remote = join(work, "remote");
const down = join(work, "down");
mkdirSync(remote);
mkdirSync(down);
spawnSync("chown", [peers.pkUser, remote]);
const clear = (dir) => {
  for (const n of readdirSync(dir)) rmSync(join(dir, n), { recursive: true, force: true });
};

// One tessivar-cmd for the whole run: answers by id, channel messages by channel name.
const cmd = spawn(CMD, [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share") }, stdio: ["pipe", "pipe", "inherit"] });
const waiting = new Map();
const channels = new Map();
createInterface({ input: cmd.stdout }).on("line", (line) => {
  const m = JSON.parse(line);
  if (m.id !== undefined) waiting.get(m.id)?.(m);
  else if (m.channel) channels.get(m.channel)?.(m.message);
});
let nextId = 1;
const request = (name, args) =>
  new Promise((ok) => {
    const id = nextId++;
    waiting.set(id, ok);
    cmd.stdin.write(JSON.stringify({ id, cmd: name, args }) + "\n");
  });
const transfer = (req) =>
  new Promise(async (ok) => {
    const ch = `t${nextId}`;
    channels.set(ch, (e) => {
      if (e.type === "done" || e.type === "failed") ok(e);
    });
    const a = await request("transfer_start", { request: req, onEvent: { $channel: ch } });
    if (!a.ok) ok({ type: "failed", error: a.error ?? a.value });
  });

channels.set("connect", () => {});
const connected = await request("ssh_connect", { alias: "pk", onEvent: { $channel: "connect" } });
if (!connected.ok) throw new Error(`connect: ${JSON.stringify(connected)}`);
const sid = connected.value.sessionId;
const local = { kind: "local" }, sftp = { kind: "sftp", sessionId: sid };

const timed = async (f) => {
  const t0 = process.hrtime.bigint();
  const ok = await f();
  if (!ok) console.error("a run failed");
  return Number(process.hrtime.bigint() - t0) / 1e9;
};
const openssh = (batch) =>
  spawnSync("sftp", ["-q", "-F", config, "-o", "BatchMode=yes", "-o", "Ciphers=chacha20-poly1305@openssh.com", "-b", "-", "pk"], {
    input: batch,
    env: { ...process.env, HOME: home },
  }).status === 0;
const ours = async (from, to, source, dest) => (await transfer({ from, to, sources: [source], destDir: dest, mode: "copy" })).type === "done";

const times = { upOurs: [], upTheirs: [], downOurs: [], downTheirs: [] };
const remoteFile = join(remote, "big.bin");
for (let r = 0; r < rounds; r++) {
  clear(remote);
  times.upOurs.push(await timed(() => ours(local, sftp, file, remote)));
  clear(remote);
  times.upTheirs.push(await timed(async () => openssh(`put ${file} ${remote}/\n`)));
  clear(down);
  times.downOurs.push(await timed(() => ours(sftp, local, remoteFile, down)));
  clear(down);
  times.downTheirs.push(await timed(async () => openssh(`get ${remoteFile} ${down}/\n`)));
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const rate = (v) => mib / median(v);
console.log(`tessivar-cmd, a file of ${mib} MiB, ${rounds} interleaved rounds, medians:`);
console.log(`  upload:   transfer_start ${rate(times.upOurs).toFixed(1)} MiB/s, OpenSSH sftp put ${rate(times.upTheirs).toFixed(1)} MiB/s, ratio ${(rate(times.upOurs) / rate(times.upTheirs)).toFixed(2)}`);
console.log(`  download: transfer_start ${rate(times.downOurs).toFixed(1)} MiB/s, OpenSSH sftp get ${rate(times.downTheirs).toFixed(1)} MiB/s, ratio ${(rate(times.downOurs) / rate(times.downTheirs)).toFixed(2)}`);

cmd.stdin.end();
peersProc.stdin.end();
await new Promise((ok) => cmd.once("exit", ok));
rmSync(work, { recursive: true, force: true });
