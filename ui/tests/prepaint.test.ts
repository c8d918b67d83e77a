import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

const html = readFileSync(resolve(__dirname, "../index.html"), "utf8");
const script = /<script id="tv-prepaint">([\s\S]*?)<\/script>/.exec(html)![1];

function runPrePaint({ stored = {}, systemDark = false, language = "en-US", storageFails = false }: {
  stored?: Record<string, string>; systemDark?: boolean; language?: string; storageFails?: boolean;
}) {
  const root = document.documentElement;
  root.className = "";
  root.removeAttribute("data-accent");
  root.setAttribute("lang", "ru");
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  if (storageFails) vi.spyOn(window, "localStorage", "get").mockImplementation(() => { throw new Error("denied"); });
  vi.spyOn(window, "matchMedia").mockImplementation((q: string) => ({ matches: systemDark && q.includes("dark") }) as MediaQueryList);
  Object.defineProperty(window.navigator, "language", { value: language, configurable: true });
  // The test runs the page's own inline script text, as the browser does before first paint.
  new Function(script)();
  return { dark: root.classList.contains("dark"), accent: root.getAttribute("data-accent"), lang: root.getAttribute("lang") };
}

afterEach(() => vi.restoreAllMocks());

describe("pre-paint script", () => {
  it("is the only inline script of index.html and starts with lang ru", () => {
    const inline = [...html.matchAll(/<script\b([^>]*)>/g)].filter((m) => !/\bsrc=/.test(m[1]));
    expect(inline).toHaveLength(1);
    expect(html).toMatch(/<html lang="ru">/);
  });

  it.each([
    ["no theme on a dark system", {}, true, true],
    ["system on a dark system", { "ovd-desktop:theme": "system" }, true, true],
    ["light on a dark system", { "ovd-desktop:theme": "light" }, true, false],
    ["dark on a light system", { "ovd-desktop:theme": "dark" }, false, true],
    ["an unknown theme on a dark system", { "ovd-desktop:theme": "sepia" }, true, true],
    ["no theme on a light system", {}, false, false],
  ])("%s", (_name, stored, systemDark, dark) => {
    expect(runPrePaint({ stored, systemDark }).dark).toBe(dark);
  });

  it.each([
    [{ "ovd-desktop:accent": "teal" }, "teal"],
    [{ "ovd-desktop:accent": "purple" }, "blue"],
    [{}, "blue"],
  ])("accent %o gives %s", (stored, accent) => {
    expect(runPrePaint({ stored }).accent).toBe(accent);
  });

  it.each([
    [{ "tessivar:locale": "en" }, "ru-RU", "en"],
    [{ "tessivar:locale": "ru" }, "en-US", "ru"],
    [{ "tessivar:locale": "system" }, "ru-RU", "ru"],
    [{ "tessivar:locale": "de" }, "uk-UA", "en"],
    [{}, "RU", "ru"],
  ])("locale %o on %s gives lang %s", (stored, language, lang) => {
    expect(runPrePaint({ stored, language }).lang).toBe(lang);
  });

  it("keeps the defaults when storage fails", () => {
    expect(runPrePaint({ storageFails: true, systemDark: true, language: "ru-RU" })).toEqual({ dark: false, accent: "blue", lang: "ru" });
  });
});
