// End-to-end flows against the real program: WebKitWebDriver starts build/src/shell/tessivar
// with --automation under Xvfb, with a temporary HOME.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { Driver, PROGRAM, waitFor, waitForPage } from "./webdriver.mjs";

// Installs a collector for test channels (ids from 1e6 up) in front of the page's own deliver.
const COLLECT = `
  if (!window.__e2e) {
    window.__e2e = { got: {}, violations: [] };
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__e2e.violations.push({ directive: e.violatedDirective, blocked: e.blockedURI }));
    window.__e2e.events = [];
    const events = window.__tvEvents;
    window.__tvEvents = { emit(name, payload) {
      window.__e2e.events.push([name, payload]);
      if (events) events.emit(name, payload);
    } };
    const own = window.__tvChannels;
    window.__tvChannels = { deliver(batch) {
      const rest = [];
      for (const [id, kind, payload] of batch) {
        if (id >= 1e6) (window.__e2e.got[id] ??= []).push([kind, payload]);
        else rest.push([id, kind, payload]);
      }
      if (own && rest.length) own.deliver(rest);
    } };
  }`;

let drv;
before(async () => {
  drv = await Driver.start();
  await drv.newSession();
  await waitForPage(drv);
  await drv.execute(COLLECT);
});
after(async () => {
  await drv?.stop();
});

test("the page boots on our origin with its policy", async () => {
  assert.equal(await drv.url(), "tessivar://app/index.html");
  assert.equal(await drv.execute("return document.title"), "Tessivar");
  const root = await drv.execute("const r = document.getElementById('root'); return r ? r.childElementCount : -1");
  assert.ok(root > 0, "the root element has content");
  const head = await drv.executeAsync(`const done = arguments[0];
    fetch("/index.html").then(r => done(r.headers.get("content-security-policy")), e => done(String(e)));`);
  assert.match(head, /script-src 'self'/);
  assert.match(head, /style-src 'self' 'unsafe-inline'/);
});

test("a command answers: get_app_info", async () => {
  const r = await drv.call("get_app_info");
  assert.equal(r.ok, true);
  assert.equal(r.value.name, "Tessivar");
  assert.equal(r.value.version, "0.2.0");
  assert.equal(r.value.os, "linux");
});

test("an unknown command and unreadable arguments answer their plain texts", async () => {
  assert.deepEqual(await drv.call("no_such_command"), { ok: false, error: "Command no_such_command not found" });
  const bad = await drv.call("app_set_locale", {});
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^invalid args `locale` for command `app_set_locale`/);
});

test("an error kind is shown as its translated text", async (t) => {
  const hook = await drv.execute("return typeof window.__tvTest");
  if (hook !== "object") return t.skip("the interface was not built into this program");
  const r = await drv.executeAsync(`const done = arguments[0];
    window.__tvTest.call("app_set_locale", {locale: "xx"}).then(done);`);
  assert.equal(r.ok, false);
  assert.equal(r.error.kind, "invalidName");
  assert.ok(r.text && r.text !== "invalidName", "a catalogue text, not the kind's name");
  assert.equal(r.detail, r.error.message);
  await waitFor(async () => (await drv.execute("return document.body.innerText")).includes(r.text), {
    what: "the error toast",
  });
});

test("a channel delivers its messages in order, then its bytes", async () => {
  const id = 1000001;
  const count = 3000;
  const r = await drv.call("__automation_echo", { count, onEvent: { __tvChannel: id } });
  assert.deepEqual(r, { ok: true, value: { sent: count } });
  const got = await waitFor(
    async () => {
      const g = await drv.execute(`return window.__e2e.got[${id}] || []`);
      return g.length === count + 1 ? g : null;
    },
    { what: "all channel messages" },
  );
  got.slice(0, count).forEach(([kind, m], i) => {
    assert.equal(kind, 0);
    assert.deepEqual(m, { type: "n", n: i });
  });
  assert.deepEqual(got[count], [1, Buffer.from("\x00\x01\xfe\xff end", "latin1").toString("base64")]);
});

test("a pulled channel hands its messages over as framed bytes within its window, and ends with an empty answer", async () => {
  const id = 1000003;
  const count = 3000;
  const r = await drv.call("__automation_echo", { count, onEvent: { __tvChannel: id, ack: true, pull: true } });
  assert.deepEqual(r, { ok: true, value: { sent: count } });
  // The page's side, written from the framing: one byte of kind, four of length (little-endian),
  // the payload; every answer acknowledged before the next request, as the terminal does.
  const pulled = await drv.executeAsync(`const [id, done] = arguments;
    (async () => {
      const got = [];
      let answers = 0, largest = 0;
      for (;;) {
        const body = await (await fetch("/__channel/" + id, { cache: "no-store" })).arrayBuffer();
        if (body.byteLength === 0) break;
        answers++;
        largest = Math.max(largest, body.byteLength);
        const view = new DataView(body);
        let n = 0;
        for (let at = 0; at < body.byteLength; n++) {
          const kind = view.getUint8(at), size = view.getUint32(at + 1, true);
          const payload = new Uint8Array(body, at + 5, size);
          got.push(kind === 1 ? [1, btoa(String.fromCharCode(...payload))] : [0, JSON.parse(new TextDecoder().decode(payload))]);
          at += 5 + size;
        }
        await window.webkit.messageHandlers.tessivar.postMessage({ cmd: "__channel_ack", args: { channel: id, count: n } });
      }
      const refused = [];
      for (const path of ["/__channel/" + id, "/__channel/abc", "/__channel/99999999"]) {
        refused.push(await fetch(path, { cache: "no-store" }).then(() => "answered", () => "refused"));
      }
      done({ got, answers, largest, refused });
    })().catch((e) => done({ error: String(e) }));`, [id]);
  assert.equal(pulled.error, undefined);
  assert.equal(pulled.got.length, count + 1);
  pulled.got.slice(0, count).forEach(([kind, m], i) => {
    assert.equal(kind, 0);
    assert.deepEqual(m, { type: "n", n: i });
  });
  assert.deepEqual(pulled.got[count], [1, Buffer.from("\x00\x01\xfe\xff end", "latin1").toString("base64")]);
  assert.ok(pulled.largest <= (1 << 20) + 5 * count, `an answer of ${pulled.largest} bytes is beyond the window`);
  // Once ended the channel is gone: it, and channels that never were, are refused.
  assert.deepEqual(pulled.refused, ["refused", "refused", "refused"]);
});

test("a channel argument that is not a channel is refused before the command runs", async () => {
  const r = await drv.call("__automation_echo", { count: 1, onEvent: 5 });
  assert.equal(r.ok, false);
  assert.match(r.error, /onEvent/);
});

test("the policy refuses an inline script and a fetch to another origin", async () => {
  const ran = await drv.executeAsync(`const done = arguments[0];
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.head.appendChild(s);
    setTimeout(() => done(window.__inlineRan === true), 100);`);
  assert.equal(ran, false, "the inline script must not run");
  const fetched = await drv.executeAsync(`const done = arguments[0];
    fetch("http://127.0.0.1:9/x").then(() => done("loaded"), (e) => done("refused"));`);
  assert.equal(fetched, "refused");
  const v = await waitFor(async () => {
    const list = await drv.execute("return window.__e2e.violations");
    return list.some((x) => x.directive.startsWith("script-src")) && list.some((x) => x.directive.startsWith("connect-src")) ? list : null;
  }, { what: "both policy violations" });
  assert.ok(v.length >= 2);
});

test("assets: unknown paths answer the page, '..' and escapes reach nothing else", async () => {
  const r = await drv.executeAsync(`const done = arguments[0];
    Promise.all(["/assets/none.js", "/%2e%2e/%2e%2e/etc/passwd", "/a/..%2f..%2fetc%2fpasswd", "/"].map(p =>
      fetch(p).then(async res => [res.status, res.headers.get("content-type"), (await res.text()).slice(0, 15)])))
      .then(done, e => done(String(e)));`);
  for (const [status, type, body] of r) {
    assert.equal(status, 200);
    assert.equal(type, "text/html");
    assert.equal(body.toLowerCase(), "<!doctype html>");
  }
});

test("a page or frame of another origin cannot call a command", async () => {
  const settings = join(drv.home, ".local/share/com.orvendale.tessivar/app-settings.json");
  const before = existsSync(settings) ? readFileSync(settings, "utf8") : null;
  // A frame of data: never loads (policy and navigation both refuse it) ...
  const framed = await drv.executeAsync(`const done = arguments[0];
    const f = document.createElement("iframe");
    f.src = "data:text/html,<script>webkit.messageHandlers.tessivar.postMessage({cmd:'app_settings_set',args:{settings:{locale:'en',notifications:{system:false}}}})</script>";
    document.body.appendChild(f);
    setTimeout(() => { let href; try { href = f.contentWindow.location.href } catch (e) { href = "blocked" } done(href); }, 300);`);
  assert.notEqual(framed.startsWith("data:"), true);
  // ... nor does a frame of our own origin.
  const own = await drv.executeAsync(`const done = arguments[0];
    const f = document.createElement("iframe");
    f.src = "/index.html";
    document.body.appendChild(f);
    setTimeout(() => { let n; try { n = f.contentDocument ? f.contentDocument.scripts.length : -1 } catch (e) { n = -2 } f.remove(); done(n); }, 300);`);
  assert.ok(own <= 0, "no page loads inside a frame");
  // ... the main frame is never navigated off our origin ...
  await drv.execute(`location.href = "data:text/html,<h1>elsewhere</h1>"`);
  await drv.execute(`location.href = "http://127.0.0.1:9/"`);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await drv.url(), "tessivar://app/index.html");
  const after = existsSync(settings) ? readFileSync(settings, "utf8") : null;
  assert.equal(after, before, "no command ran from the frame");
  // ... and a document that is not ours gets the refusal.
  await drv.navigate("about:blank");
  const r = await drv.call("get_app_info");
  assert.deepEqual(r, { ok: false, error: "command calls are not allowed from this page" });
  await drv.navigate("tessivar://app/index.html");
  await waitForPage(drv);
  await drv.execute(COLLECT);
});

test("new windows are refused", async () => {
  const opened = await drv.execute(`return window.open("tessivar://app/index.html", "_blank") === null`);
  assert.equal(opened, true);
  await drv.execute(`const a = document.createElement("a"); a.href = "/index.html"; a.target = "_blank";
    document.body.appendChild(a); a.click(); a.remove();`);
  await new Promise((r) => setTimeout(r, 200));
  const handles = await drv.cmd("GET", "/window/handles");
  assert.equal(handles.length, 1);
  assert.equal(await drv.url(), "tessivar://app/index.html");
});

test("the window is 1280 x 800 and says so to the page", async () => {
  const rect = await drv.windowRect();
  assert.equal(rect.width, 1280);
  assert.equal(rect.height, 800);
  assert.deepEqual(await drv.execute("return [innerWidth, innerHeight]"), [1280, 800]);
  const size = await drv.call("__window", { query: "size" });
  assert.deepEqual(size, { ok: true, value: { width: 1280, height: 800 } });
  assert.deepEqual(await drv.call("__window", { query: "isMaximized" }), { ok: true, value: false });
  const other = await drv.call("__window", { query: "close" });
  assert.equal(other.ok, false);
});

test("a resize reaches the page as an event, and the window keeps its minimum size", async () => {
  await drv.cmd("POST", "/window/rect", { width: 1100, height: 700 });
  const ev = await waitFor(async () => {
    const list = await drv.execute("return window.__e2e.events");
    return list.find(([n, p]) => n === "resize" && p.width === 1100 && p.height === 700);
  }, { what: "the resize event" });
  assert.ok(ev);
  await drv.cmd("POST", "/window/rect", { width: 640, height: 400 });
  await new Promise((r) => setTimeout(r, 300));
  const rect = await drv.windowRect();
  assert.ok(rect.width >= 960 && rect.height >= 600, JSON.stringify(rect));
  await drv.cmd("POST", "/window/rect", { width: 1280, height: 800 });
  await waitFor(async () => (await drv.windowRect()).width === 1280, { what: "the size back" });
});

test("without a display the program stops with the start-failure message", () => {
  const env = { ...process.env, HOME: drv.home };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(PROGRAM, [], { env, encoding: "utf8", timeout: 20000 });
  assert.notEqual(r.status, 0);
  assert.match(r.stderr, /^Tessivar failed to start: /m);
});

test("a reload closes the channels of the old page", async () => {
  const id = 1000002;
  // A long stream: the reload lands while it is still sending.
  const pending = drv.call("__automation_echo", { count: 2_000_000, onEvent: { __tvChannel: id } }).catch((e) => e);
  await waitFor(async () => ((await drv.execute(`return (window.__e2e.got[${id}] || []).length`)) > 0), {
    what: "the first messages",
  });
  await drv.execute("location.reload()");
  await waitForPage(drv);
  await drv.execute(COLLECT);
  // The sender saw the channel close and stopped; the new page still answers.
  const r = await drv.call("get_app_info");
  assert.equal(r.ok, true);
  await pending;
});

test("start-up survives unreadable settings and account files; closing the window ends it", async () => {
  const other = await Driver.start({
    prepare(home) {
      const data = join(home, ".local/share/com.orvendale.tessivar");
      mkdirSync(join(data, "app-settings.json"), { recursive: true });
      mkdirSync(join(data, "account.json"), { recursive: true });
      writeFileSync(join(data, "note"), "x");
    },
  });
  try {
    await other.newSession();
    await waitForPage(other);
    const r = await other.call("get_app_info");
    assert.equal(r.ok, true);
    const root = await other.execute("return document.getElementById('root').childElementCount");
    assert.ok(root > 0);
    // Closing window "main" ends the process.
    const pid = other.programPid();
    assert.ok(pid, "the program runs");
    await other.cmd("DELETE", "/window").catch(() => {});
    await waitFor(() => !existsSync(`/proc/${pid}/stat`) || readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z "), {
      what: "the program to end",
    });
  } finally {
    await other.stop();
  }
});
