// A small W3C WebDriver client over fetch, and the harness that starts WebKitWebDriver, which
// in turn starts the real program with --automation.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const ROOT = resolve(new URL("..", import.meta.url).pathname);
export const PROGRAM = process.env.TESSIVAR_BIN ?? join(ROOT, "build/src/shell/tessivar");
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on("error", rej);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The deadline only catches a flow that is stuck: a loaded machine can take many seconds where an
// idle one takes milliseconds, and every wait ends as soon as its condition holds.
export async function waitFor(pred, { timeout = 60000, interval = 25, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await pred();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export class Driver {
  constructor(port, child, home) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    this.home = home;
    this.session = null;
  }

  // Starts WebKitWebDriver with a temporary HOME (the program inherits it). `prepare(home)`
  // may lay out files before the program starts.
  // `env` adds variables the program sees.
  static async start({ prepare, env: extra = {} } = {}) {
    const home = mkdtempSync(join(tmpdir(), "tessivar-e2e-"));
    mkdirSync(join(home, ".local/share"), { recursive: true });
    if (prepare) prepare(home);
    const port = await freePort();
    const env = { ...process.env, HOME: home, NO_AT_BRIDGE: "1", ...extra };
    delete env.XDG_DATA_HOME;
    delete env.XDG_CONFIG_HOME;
    delete env.XDG_CACHE_HOME;
    const child = spawn(DRIVER, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
    child.stderr.on("data", (d) => {
      if (process.env.E2E_VERBOSE) process.stderr.write(d);
    });
    const drv = new Driver(port, child, home);
    await waitFor(async () => (await drv.raw("GET", "/status")).value?.ready, { what: "WebKitWebDriver" });
    return drv;
  }

  async raw(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${json.value?.error}: ${json.value?.message}`);
    return json;
  }

  async cmd(method, path, body) {
    return (await this.raw(method, `/session/${this.session}${path}`, body)).value;
  }

  async newSession(args = ["--automation"]) {
    const r = await this.raw("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: PROGRAM, args } } },
    });
    if (!r.value?.sessionId) throw new Error(`no session: ${JSON.stringify(r.value)}`);
    this.session = r.value.sessionId;
    return r.value;
  }

  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  url() {
    return this.cmd("GET", "/url");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  // Calls a command straight through the shell's message handler, as the page's command layer does.
  call(cmd, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.tessivar.postMessage({cmd: arguments[0], args: arguments[1]})
         .then((r) => done(typeof r === "string" ? JSON.parse(r) : r), (e) => done({rejected: String(e)}));`,
      [cmd, args],
    );
  }

  // The program's process id: the driver's child named after it.
  programPid() {
    for (const name of readdirSync("/proc")) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, "utf8");
        const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        if (Number(rest[1]) === this.child.pid && stat.includes("(tessivar)")) return Number(name);
      } catch {}
    }
    return null;
  }

  async stop() {
    try {
      if (this.session) await this.raw("DELETE", `/session/${this.session}`);
    } catch {}
    this.child.kill("SIGTERM");
    await new Promise((r) => (this.child.exitCode !== null ? r() : this.child.once("exit", r)));
    rmSync(this.home, { recursive: true, force: true });
  }
}

// With E2E_SHOTS set, a picture of the display in /tmp (the window as the user sees it).
const SCREENSHOT = process.env.TV_E2E_SCREENSHOT ?? join(ROOT, "build/e2e/tv-e2e-screenshot");
export function shot() {
  if (process.env.E2E_SHOTS) execFileSync(SCREENSHOT, [`/tmp/e2e-${Date.now()}.png`]);
}

// Waits until the main view shows our page and its document has loaded.
export async function waitForPage(drv) {
  await waitFor(async () => (await drv.url()).startsWith("tessivar://app/"), { what: "our page" });
  await waitFor(async () => (await drv.execute("return document.readyState")) === "complete", { what: "load" });
}
