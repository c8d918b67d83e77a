// Builds the start-up benchmark's "React alone" page (bench/startup.sh embeds it into a copy of
// the program's shell): the program's own build settings, another page.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  root: __dirname,
  plugins: [react()],
  base: "/",
  build: {
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: (file) => (/\.(js|mjs)$/.test(file) ? false : undefined),
    sourcemap: false,
  },
});
