/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import { defaultClientConditions, defaultClientMainFields, defineConfig, type Plugin } from "vite";
import tailwindcss from "@tailwindcss/vite";
import { emulatorFixes } from "./vite/emulatorFixes";
import { loadStartFaces } from "./vite/startFaces";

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

// The page runs on Preact's React-compatible layer: the same components and primitives, a runtime
// a fraction of React's size to load and start. Every import of React's entry points, the
// libraries' as well as ours, is that layer (the start-up benchmark's "React alone" page keeps
// React itself: it has its own build settings).
const runtime = fileURLToPath(new URL("./src/runtime/react.ts", import.meta.url));
const reactOnPreact = [
  { find: /^react$/, replacement: runtime },
  { find: /^react-dom$/, replacement: runtime },
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom\/test-utils$/, replacement: "preact/test-utils" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
];

export default defineConfig({
  plugins: [emulatorFixes(), tailwindcss(), preloadStartLanguage(), loadStartFaces(), onlyPrePaintInlineScript()],
  base: "/",
  // The page's own ways to pick a library's file (the build's defaults), named so that the tests
  // resolve each library to its browser module too: Node would load a CommonJS build past the
  // aliases, with React itself.
  resolve: { alias: reactOnPreact, conditions: [...defaultClientConditions], mainFields: [...defaultClientMainFields] },
  esbuild: { jsx: "automatic", jsxImportSource: "react" },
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
    rollupOptions: {
      // The libraries mark their modules for servers that render React; a page has no use for it.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE" && /"use client"/.test(warning.message)) return;
        warn(warning);
      },
    },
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
    // Every library goes through the aliases above, so the tests run the runtime the page ships
    // (a library Node loaded past them would bring React itself along); all but the runtime
    // itself, which Node loads once: a test that resets the modules and imports the page anew
    // must still find the one runtime the testing library renders with.
    server: { deps: { inline: [/^(?!.*[\\/]node_modules[\\/]preact[\\/])/] } },
    // The icons come as one file: as their two thousand modules, each test that imports the page
    // anew would run them all again.
    deps: { optimizer: { web: { enabled: true, include: ["lucide-react"] } } },
  },
});
