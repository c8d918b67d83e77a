// Sync passes where users run them, run by hand (see README.md): the fake account service as a
// program of its own, computer A a `tessivar-cmd` that lays out the items (~/.ssh/config including
// one file per further item, as tv-bench-sync-pass does) and uploads them, then for each size two
// NEW computers B: one a `tessivar-cmd`, one the real window under Xvfb driven by WebDriver. Each
// B unlocks the vault and times its first pass (the one the unlock starts), a `sync_now` sent
// right after the unlock answered, passes with nothing changed and policy changes of one item
// there and back. In the window the commands go through the page's bridge (timed in the page),
// and "Sync now" and an item's policy menu are also used as a user does, timed from the click
// until the page shows the pass ended or the item's new status. Each figure is printed beside
// its goal, with the load average; asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" tests/peers/keyring-session.sh node bench/sync_window.mjs [sizes (1000,4096)] [rounds (3)]
//
// Needs the program built with its interface (scripts/build.sh), tessivar-cmd, tv-fake-account,
// tv-test-browser and e2e/ set up as for the end-to-end flows. Each tessivar-cmd computer runs on
// a keychain of its own (tests/peers/keyring-session.sh), so none finds another's vault key.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, ROOT, waitFor, waitForPage } from "../e2e/webdriver.mjs";
import { CmdLines, startFakeAccount, TEST_BROWSER, writeAccountFile } from "../e2e/peers.mjs";
import { E, pageOf } from "../e2e/page.mjs";

const CMD = process.env.TV_TESSIVAR_CMD ?? join(ROOT, "build/tools/tessivar-cmd/tessivar-cmd");
const KEYRING = join(ROOT, "tests/peers/keyring-session.sh");
const sizes = (process.argv[2] ?? "1000,4096").split(",").map(Number).filter((n) => n > 1);
const rounds = Math.max(1, Number(process.argv[3] ?? 3));
const PASSWORD = "violet-harbor-engine-47-quartz";
// The goals, in seconds: the first sync and a pass with nothing changed by size (the nearest
// size named below is used for another), and a policy change (named for 4,000 items).
const GOALS = { 1000: { first: 1.5, idle: 0.15 }, 4096: { first: 6, idle: 0.6 } };
const POLICY_GOAL = 0.1;
const ITEM = "conf.d/h00002";

const load = () => loadavg().map((l) => l.toFixed(1)).join(" ");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => Number(process.hrtime.bigint()) / 1e9;
const goalsFor = (n) => GOALS[Object.keys(GOALS).map(Number).sort((a, b) => Math.abs(a - n) - Math.abs(b - n))[0]];
const line = (what, s, goal, extra = "") =>
  console.log(`  ${what.padEnd(62)} ${s === null ? "     —" : s.toFixed(3).padStart(7)} s   goal ≤ ${goal} s${s !== null && s > goal ? "  (over)" : ""}${extra}`);
// A figure without a goal of its own, shown to place the others.
const info = (what, s, extra = "") => console.log(`  ${what.padEnd(62)} ${s.toFixed(3).padStart(7)} s${extra}`);
const spread = (xs) => (xs.length > 1 ? `   (${xs.length} runs, min ${Math.min(...xs).toFixed(3)} max ${Math.max(...xs).toFixed(3)})` : "");

function layOut(home, items) {
  const ssh = join(home, ".ssh");
  mkdirSync(join(ssh, "conf.d"), { recursive: true, mode: 0o700 });
  writeFileSync(join(ssh, "config"), "Include conf.d/*\n", { mode: 0o600 });
  for (let i = 1; i < items; ++i) {
    // Zero-padded, so the files are read in the order they are numbered.
    const name = `h${String(i).padStart(5, "0")}`;
    writeFileSync(join(ssh, "conf.d", name), `Host ${name}\n  HostName ${name}.example\n  User ops\n`, { mode: 0o600 });
  }
}
const received = (home) => {
  try {
    return readdirSync(join(home, ".ssh/conf.d")).length + 1;
  } catch {
    return 0;
  }
};

// One computer: a tessivar-cmd with a home and a keychain of its own, called a line at a time;
// the messages of its sync channel kept with the time they came.
class Computer {
  constructor(name, server, deviceId) {
    this.name = name;
    this.home = mkdtempSync(join(tmpdir(), `tessivar-bench-${name}-`));
    writeAccountFile(this.home, server, deviceId);
    mkdirSync(join(this.home, ".ssh"), { mode: 0o700 });
    this.child = spawn(KEYRING, ["env", `XDG_DATA_HOME=${join(this.home, ".local/share")}`, CMD], {
      stdio: ["pipe", "pipe", "inherit"],
      env: { ...process.env, HOME: this.home, BROWSER: TEST_BROWSER },
    });
    this.exited = new Promise((r) => this.child.once("exit", r));
    this.events = [];
    this.lines = new CmdLines(this.child, this.name, (m) => {
      if (m.channel === "sync") this.events.push({ t: now(), type: m.message.type, status: m.message.state?.status });
    });
  }
  call(cmd, args = {}) {
    return this.lines.call(cmd, args);
  }
  ok(cmd, args) {
    return this.lines.ok(cmd, args);
  }
  // Seconds of one call.
  async timed(cmd, args) {
    const t0 = now();
    await this.ok(cmd, args);
    return now() - t0;
  }
  async signIn() {
    await this.ok("account_login", { onEvent: { $channel: "login" } });
    await waitFor(async () => (await this.call("account_state")).value?.user != null, { what: `${this.name} signed in` });
  }
  async stop() {
    this.child.stdin.end();
    await this.exited;
    rmSync(this.home, { recursive: true, force: true });
  }
}

// The time a pass that had begun after `since` ended: a state report out of "syncing".
function passEnd(events, since) {
  let began = false;
  for (const e of events) {
    if (e.t < since || e.type !== "state") continue;
    if (e.status === "syncing") began = true;
    else if (began) return e.t;
  }
  return null;
}
const passesEnded = (events, since, until) => {
  let n = 0, running = false;
  for (const e of events) {
    if (e.t < since || e.t > until || e.type !== "state") continue;
    if (e.status === "syncing") running = true;
    else if (running) { ++n; running = false; }
  }
  return n;
};

async function computerA(fake, items) {
  const a = new Computer("a", fake.url, "0f8fad5b-d9cb-469f-a165-70867728950e");
  await a.signIn();
  await a.ok("sync_setup", { password: PASSWORD });
  // The pass the setup starts goes first, with nothing to send yet.
  await a.ok("sync_now");
  layOut(a.home, items);
  const up = await a.timed("sync_now");
  console.log(`  A (tessivar-cmd): all ${items} items uploaded in ${up.toFixed(3)} s`);
  await a.stop();
}

async function cmdB(fake, items, goal) {
  const b = new Computer("b", fake.url, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  await b.signIn();
  await b.ok("sync_subscribe", { onEvent: { $channel: "sync" } });
  const t0 = now();
  await b.ok("sync_unlock", { password: PASSWORD });
  const unlocked = now();
  await b.ok("sync_now");
  const answered = now();
  const end = passEnd(b.events, t0);
  console.log(`tessivar-cmd, a new computer, ${items} items (load average ${load()}):`);
  console.log(`  unlock (the password's key derivation)${" ".repeat(25)}${(unlocked - t0).toFixed(3).padStart(7)} s`);
  line("first sync: unlock answered → the pass it starts ended", end === null ? null : end - unlocked, goal.first,
    `   (${received(b.home)} of ${items} files here)`);
  line(`sync_now sent right after the unlock (${passesEnded(b.events, t0, answered)} passes ended)`, answered - unlocked, goal.first);
  const idle = [];
  for (let r = 0; r < rounds; ++r) idle.push(await b.timed("sync_now"));
  line("sync_now, nothing changed", median(idle), goal.idle, spread(idle));
  const off = [], on = [];
  for (let r = 0; r < rounds; ++r) {
    off.push(await b.timed("sync_set_policy", { kind: "sshConfig", name: ITEM, policy: "thisPcOnly" }));
    on.push(await b.timed("sync_set_policy", { kind: "sshConfig", name: ITEM, policy: "sync" }));
  }
  line(`sync_set_policy: ${ITEM} to "this PC only"`, median(off), POLICY_GOAL, spread(off));
  line("sync_set_policy: back to \"sync\"", median(on), POLICY_GOAL, spread(on));
  const state = [];
  for (let r = 0; r < rounds; ++r) state.push(await b.timed("sync_state"));
  info("sync_state (the whole status, no pass)", median(state), spread(state));
  await b.stop();
}

// In the page: the banner's status and whether its button is busy, noted with the page's clock
// each time either changes, and the time of the last click on "Sync now".
const WATCH = `
  const snap = () => {
    const banner = document.querySelector('[data-testid="sync-banner"]');
    const button = document.querySelector('[data-testid="sync-now"]');
    return { status: banner?.dataset.status ?? null,
             busy: !!document.querySelector('[data-testid="sync-running"]') || button?.getAttribute("aria-disabled") === "true" };
  };
  window.__sbMarks = [];
  let last = "";
  const note = () => {
    const s = snap();
    const key = s.status + "/" + s.busy;
    if (key !== last) { last = key; window.__sbMarks.push({ t: performance.now(), ...s }); }
  };
  note();
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-status", "aria-disabled", "data-testid"] });
  document.addEventListener("click", (e) => {
    if (e.target.closest?.('[data-testid="sync-now"]')) window.__sbClick = performance.now();
  }, true);`;

// A command through the page's bridge, timed in the page (milliseconds).
const TIMED_CALLS = `
  const done = arguments[arguments.length - 1];
  const call = (cmd, args) => window.webkit.messageHandlers.tessivar.postMessage({ cmd, args })
    .then((r) => (typeof r === "string" ? JSON.parse(r) : r));
  (async () => {
    const out = [];
    for (const [cmd, args] of arguments[0]) {
      const t0 = performance.now();
      const r = await call(cmd, args);
      out.push({ t0, t1: performance.now(), ok: r.ok, error: r.ok ? null : r.error });
    }
    return out;
  })().then(done, (e) => done([{ ok: false, error: String(e) }]));`;

// An item's policy chosen in its row's menu; milliseconds until the row shows `label`.
const POLICY_BY_MENU = `
  const [suffix, policy, label] = arguments;
  const done = arguments[arguments.length - 1];
  const row = () => [...document.querySelectorAll('[data-testid="sync-item"]')]
    .find((r) => r.querySelector('[data-testid="sync-item-title"]')?.textContent.endsWith(suffix));
  const deadline = performance.now() + 60000;
  // The menu is off while its last change is under way.
  const start = () => {
    const select = row()?.querySelector('[data-testid="policy-select"]');
    if (!select || select.disabled) {
      if (performance.now() > deadline) return done({ error: "no policy menu to use on the row" });
      return setTimeout(start, 10);
    }
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      if (row()?.querySelector('[data-testid="item-status"]')?.textContent === label) {
        observer.disconnect();
        done({ ms: performance.now() - t0 });
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, policy);
    select.dispatchEvent(new Event("change", { bubbles: true }));
  };
  start();`;

async function windowB(fake, items, goal) {
  const drv = await Driver.start({
    prepare: (home) => {
      writeAccountFile(home, fake.url, "b3a1c5d2-6e4f-4a8b-9c0d-1e2f3a4b5c6d");
      mkdirSync(join(home, ".ssh"), { recursive: true, mode: 0o700 });
    },
    env: { BROWSER: TEST_BROWSER },
  });
  try {
    await drv.newSession();
    await waitForPage(drv);
    await drv.cmd("POST", "/timeouts", { script: 600000 });
    const page = pageOf(drv);
    await page.click(E("account-card"));
    await page.click(E("account-sign-in"));
    await page.until(async () => (await page.text(E("account-name"))) !== null, "the signed-in user", 60000);
    await page.click(E("settings-nav-sync"));
    console.log(`the real window, a new computer, ${items} items (load average ${load()}):`);
    const titles = ["Vault is locked", "Sync is not set up"];
    await page.until(async () => titles.includes(await page.text(E("sync-title"))), "the locked banner", 60000);
    if ((await page.text(E("sync-title"))) !== titles[0]) {
      // Seen now and then: the account has a vault, yet the new computer's first look found none.
      // The unlock asks the service again.
      console.log(`  note: after sign-in the window said "${await page.text(E("sync-title"))}" `
        + `(the back end: ${(await drv.call("sync_state")).value?.status}) although the account has a vault; unlocking all the same`);
    }
    await drv.execute(WATCH);
    const marks = () => drv.execute("return window.__sbMarks");
    const calls = async (list) => {
      const out = await drv.executeAsync(TIMED_CALLS, [list]);
      for (const r of out) if (!r.ok) throw new Error(`in the window: ${JSON.stringify(r.error)}`);
      return out;
    };
    const ms = (r) => (r.t1 - r.t0) / 1000;
    const [unlock, first] = await calls([["sync_unlock", { password: PASSWORD }], ["sync_now", {}]]);
    // The page shows the first pass ended: its banner left "syncing" after the unlock answered.
    const pageEnd = async (since) => {
      let end = null;
      await waitFor(async () => {
        let began = false;
        for (const m of await marks()) {
          if (m.t < since) continue;
          if (m.status === "syncing" || m.busy) began = true;
          else if (began && m.status === "idle") return (end = m.t);
        }
        return false;
      }, { what: "the page to show the pass ended", timeout: 120000, interval: 50 });
      return end;
    };
    const shown = await pageEnd(unlock.t0);
    console.log(`  unlock through the page (the key derivation)${" ".repeat(19)}${ms(unlock).toFixed(3).padStart(7)} s`);
    line("first sync: unlock answered → the page shows the pass ended", (shown - unlock.t1) / 1000, goal.first,
      `   (${received(drv.home)} of ${items} files here)`);
    line("sync_now sent right after the unlock, through the page", ms(first), goal.first);
    await page.until(async () => (await page.text(E("sync-title"))) === "Synced", "the synced banner", 60000);

    const idle = (await calls(Array.from({ length: rounds }, () => ["sync_now", {}]))).map(ms);
    line("sync_now, nothing changed, through the page", median(idle), goal.idle, spread(idle));
    const clicks = [];
    for (let r = 0; r < rounds; ++r) {
      await drv.execute(`for (const b of document.querySelectorAll('[data-testid="toast"] > button')) b.click();`);
      await page.until(async () => (await page.exists(E("sync-now"))) && !(await page.exists(E("toast"))), "the idle banner");
      await drv.execute("window.__sbClick = null");
      await page.click(E("sync-now"));
      const clicked = await waitFor(() => drv.execute("return window.__sbClick"), { what: "the click seen" });
      clicks.push((await pageEnd(clicked) - clicked) / 1000);
    }
    line("\"Sync now\" clicked → the page shows the pass ended", median(clicks), goal.idle, spread(clicks));

    const policy = (await calls(Array.from({ length: rounds }, () => [
      ["sync_set_policy", { kind: "sshConfig", name: ITEM, policy: "thisPcOnly" }],
      ["sync_set_policy", { kind: "sshConfig", name: ITEM, policy: "sync" }]]).flat())).map(ms);
    const off = policy.filter((_, i) => i % 2 === 0), on = policy.filter((_, i) => i % 2 === 1);
    line(`sync_set_policy through the page: to "this PC only"`, median(off), POLICY_GOAL, spread(off));
    line("sync_set_policy through the page: back to \"sync\"", median(on), POLICY_GOAL, spread(on));
    const state = (await calls(Array.from({ length: rounds }, () => ["sync_state", {}]))).map(ms);
    info("sync_state through the page (the whole status, no pass)", median(state), spread(state));
    const menuOff = [], menuOn = [];
    for (let r = 0; r < rounds; ++r) {
      for (const [policy, label, into] of [["thisPcOnly", "This PC only", menuOff], ["sync", "Synced", menuOn]]) {
        const got = await drv.executeAsync(POLICY_BY_MENU, [ITEM, policy, label]);
        if (got.error) throw new Error(`in the window: ${got.error}`);
        into.push(got.ms / 1000);
      }
    }
    line(`${ITEM}'s menu to "This PC only" → its row says so`, median(menuOff), POLICY_GOAL, spread(menuOff));
    line("the same menu back to \"Sync\" → its row says \"Synced\"", median(menuOn), POLICY_GOAL, spread(menuOn));
  } finally {
    await drv.stop();
  }
}

console.log(`sync where users run it: ${sizes.join(", ")} items, ${rounds} rounds, load average ${load()}`);
for (const items of sizes) {
  const fake = await startFakeAccount();
  try {
    const goal = goalsFor(items);
    console.log(`${items} items (config files):`);
    await computerA(fake, items);
    await cmdB(fake, items, goal);
    await windowB(fake, items, goal);
  } finally {
    await fake.stop();
  }
}
console.log(`load average at the end: ${load()}`);
