// The window's side of bench/big_inputs.mjs, run by hand: in the real program told it runs on
// Windows, `wt_state` with a settings.json of 64 MiB (mostly profiles) called through the
// page's command layer three times (page-side round trips) with the program's peak resident
// memory, and a call whose arguments hold a symbol or a function: through the command layer
// it is answered at once; handed to the web view as it stands, it is never answered.
//
//   xvfb-run -a node bench/big_inputs_window.mjs [MiB (64)]
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { Driver, waitForPage } from "../e2e/webdriver.mjs";

const mib = Number(process.argv[2] ?? 64);
const size = mib * 1024 * 1024;
const profile = (i) =>
  `      {"guid": "{${String(i).padStart(8, "0")}-0000-0000-0000-000000000000}", "name": "Profile ${i}", "commandline": "cmd.exe /k echo ${i}", "hidden": false},\n`;
const parts = [];
for (let n = 0, i = 0; n < size - 4096; i++) {
  const p = profile(i);
  parts.push(p);
  n += p.length;
}
const scheme = `{"name": "Big", "background": "#101010", "foreground": "#EEEEEE", "black": "#000", "red": "#F00", "green": "#0F0", "yellow": "#FF0", "blue": "#00F", "purple": "#F0F", "cyan": "#0FF", "white": "#FFF", "brightBlack": "#888", "brightRed": "#F88", "brightGreen": "#8F8", "brightYellow": "#FF8", "brightBlue": "#88F", "brightPurple": "#F8F", "brightCyan": "#8FF", "brightWhite": "#FFF"}`;
const settings = `{\n  "profiles": {"list": [\n${parts.join("")}  ]},\n  "schemes": [${scheme}]\n}\n`;

let base;
const drv = await Driver.start({
  prepare: (home) => {
    base = join(home, "LocalAppData");
    const dir = join(base, "Packages", "Microsoft.WindowsTerminal_8wekyb3d8bbwe", "LocalState");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "settings.json"), settings);
  },
});
try {
  await drv.newSession(["--automation", `--pretend-windows=${base}`]);
  await waitForPage(drv);
  const pid = drv.programPid();
  const hwm = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
  console.log(`load average: ${loadavg().map((l) => l.toFixed(1)).join(" ")}; peak RSS before: ${hwm().toFixed(0)} MiB`);
  for (let i = 1; i <= 3; i++) {
    const r = await drv.executeAsync(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.__tvTest.call("wt_state").then((r) => done({ ms: performance.now() - t0, ok: r.ok, schemes: r.ok ? r.value.schemes.length : 0 }));`,
    );
    console.log(`wt_state #${i}: ${(r.ms / 1000).toFixed(3)} s, ok ${r.ok}, ${r.schemes} schemes; peak RSS ${hwm().toFixed(0)} MiB`);
  }
  for (const [what, value] of [["a symbol", "Symbol('s')"], ["a function", "() => 1"]]) {
    const r = await drv.executeAsync(
      `const done = arguments[arguments.length - 1];
       const late = new Promise((ok) => setTimeout(() => ok("never settled within 3 s"), 3000));
       const viaLayer = window.__tvTest.call("get_app_info", { x: ${value} }).then((r) => r.ok ? "resolved" : String(r.error));
       const raw = window.webkit.messageHandlers.tessivar.postMessage({ cmd: "get_app_info", args: { x: ${value} } })
         .then(() => "answered", (e) => "rejected: " + e);
       Promise.all([Promise.race([viaLayer, late]), Promise.race([raw, late])]).then(([a, b]) => done({ a, b }));`,
    );
    console.log(`arguments holding ${what}: command layer: ${r.a}; handed to the web view as is: ${r.b}`);
  }
} finally {
  await drv.stop();
}
