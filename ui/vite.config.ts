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

// Each language's texts are a script of their own, loaded by src/i18n/i18n.ts before the first
// render. The pre-paint script knows the language already: the built page's one also asks for that
// language's script at once, beside the main one, so the first render need not wait for a fetch
// begun only once the main script runs.
function preloadStartLanguage(): Plugin {
  return {
    name: "tessivar-start-language",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const files: Record<string, string> = {};
        for (const chunk of Object.values(ctx.bundle ?? {})) {
          const lang = chunk.type === "chunk" ? /\/src\/i18n\/(en|ru)\.ts$/.exec(chunk.facadeModuleId ?? "")?.[1] : undefined;
          if (lang) files[lang] = `/${chunk.fileName}`;
        }
        if (!files.en || !files.ru) throw new Error("the language scripts are missing from the build");
        const ask =
          `(function(){var s=${JSON.stringify(files)}[document.documentElement.getAttribute("lang")];` +
          `if(s)document.write('<script type="module" crossorigin src="'+s+'"><\\/script>')})();`;
        const page = html.replace(/(<script id="tv-prepaint">[\s\S]*?)(<\/script>)/, (_m, body, end) => body + ask + end);
        if (page === html) throw new Error("index.html has no pre-paint script");
        return page;
      },
    },
  };
}

export default defineConfig({
  plugins: [emulatorFixes(), react(), tailwindcss(), preloadStartLanguage(), onlyPrePaintInlineScript()],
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
