/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { emulatorFixes } from "./vite/emulatorFixes";

// The window's content-security policy admits exactly one inline script: the
// pre-paint script of index.html, by its hash. Any other inline script in the
// built page would be refused at run time, so the build refuses it first.
function onlyPrePaintInlineScript(): Plugin {
  return {
    name: "tessivar-inline-script-guard",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const page = bundle["index.html"];
      if (!page || page.type !== "asset") return;
      const html = String(page.source);
      const inline = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)].filter(
        ([, attrs]) => !/\bsrc\s*=/.test(attrs),
      );
      const prePaint = inline.filter(([, attrs]) => /\bid\s*=\s*"tv-prepaint"/.test(attrs));
      if (inline.length !== 1 || prePaint.length !== 1) {
        this.error(`index.html must hold exactly one inline script (the pre-paint script), found ${inline.length}`);
      }
    },
  };
}

export default defineConfig({
  plugins: [emulatorFixes(), react(), tailwindcss(), onlyPrePaintInlineScript()],
  base: "/",
  server: { port: 1420, strictPort: true },
  // The development server would bundle the emulator ahead, past the fixes above.
  optimizeDeps: { exclude: ["@xterm/xterm"] },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    // Scripts must never become data: URLs or inline code; small fonts may (font-src allows data:).
    assetsInlineLimit: (file) => (/\.(js|mjs)$/.test(file) ? false : undefined),
    sourcemap: false,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Generous: the suite shares the machine with builds; waits are on conditions, not on time.
    testTimeout: 30000,
    setupFiles: ["tests/setup.ts"],
    // The tests run the emulator's module the page is built from (not its CommonJS build), with
    // the same fixes.
    alias: [{ find: /^@xterm\/xterm$/, replacement: fileURLToPath(new URL("./node_modules/@xterm/xterm/lib/xterm.mjs", import.meta.url)) }],
    server: { deps: { inline: [/@xterm[\\/]xterm/] } },
  },
});
