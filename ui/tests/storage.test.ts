import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each case loads the modules afresh, so their stores read local storage as at page start.
async function freshStores() {
  vi.resetModules();
  const i18n = await import("../src/i18n/i18n");
  const theme = await import("../src/lib/theme");
  return { i18n, theme };
}

function setLanguage(value: string) {
  Object.defineProperty(window.navigator, "language", { value, configurable: true });
}

beforeEach(() => {
  localStorage.clear();
  setLanguage("en-US");
});
afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.className = "";
});

describe("stored preferences", () => {
  it.each([
    [null, "ru-RU", "system", "ru"],
    [null, "RU", "system", "ru"],
    [null, " ru ", "system", "ru"],
    [null, "uk-UA", "system", "en"],
    [null, "", "system", "en"],
    ["en", "ru-RU", "en", "en"],
    ["ru", "en-US", "ru", "ru"],
    ["de", "ru-RU", "system", "ru"],
    ["RU", "en-US", "system", "en"],
  ])("locale %s on a %s system gives preference %s and language %s", async (stored, system, preference, locale) => {
    if (stored !== null) localStorage.setItem("tessivar:locale", stored);
    setLanguage(system);
    const { i18n } = await freshStores();
    expect(i18n.languageStore.get()).toEqual({ preference, locale });
    expect(document.documentElement.lang).toBe(locale);
  });

  it.each([
    ["dark", "violet", "dark", "violet"],
    ["light", "slate", "light", "slate"],
    ["sepia", "purple", "system", "blue"],
    [null, null, "system", "blue"],
  ])("theme %s and accent %s read as %s and %s", async (theme, accent, preference, expectedAccent) => {
    if (theme !== null) localStorage.setItem("ovd-desktop:theme", theme);
    if (accent !== null) localStorage.setItem("ovd-desktop:accent", accent);
    const { theme: t } = await freshStores();
    expect(t.themeStore.get()).toEqual({ preference, accent: expectedAccent });
    expect(document.documentElement.getAttribute("data-accent")).toBe(expectedAccent);
    expect(document.documentElement.classList.contains("dark")).toBe(preference === "dark");
  });

  it("fall back to defaults when storage throws, and keep the choice in memory", async () => {
    localStorage.setItem("tessivar:locale", "en");
    localStorage.setItem("ovd-desktop:theme", "light");
    const refusing = {
      getItem: () => { throw new Error("denied"); },
      setItem: () => { throw new Error("quota"); },
    } as unknown as Storage;
    vi.spyOn(window, "localStorage", "get").mockReturnValue(refusing);
    setLanguage("ru-RU");
    const { i18n, theme } = await freshStores();
    expect(i18n.languageStore.get()).toEqual({ preference: "system", locale: "ru" });
    expect(theme.themeStore.get()).toEqual({ preference: "system", accent: "blue" });
    i18n.setLanguagePreference("en");
    theme.setThemePreference("dark");
    expect(i18n.languageStore.get().locale).toBe("en");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });

  it("write the language preference as plain text and follow the system language only for system", async () => {
    setLanguage("en-US");
    const { i18n } = await freshStores();
    i18n.setLanguagePreference("system");
    expect(localStorage.getItem("tessivar:locale")).toBe("system");
    setLanguage("ru-RU");
    window.dispatchEvent(new Event("languagechange"));
    expect(i18n.languageStore.get().locale).toBe("ru");
    i18n.setLanguagePreference("en");
    setLanguage("ru-RU");
    window.dispatchEvent(new Event("languagechange"));
    expect(i18n.languageStore.get().locale).toBe("en");
  });

  it("a generic persisted value falls back on unparsable or refused JSON", async () => {
    const { readJson } = await import("../src/lib/storage");
    const isText = (v: unknown): v is string => typeof v === "string";
    localStorage.setItem("connections.page", "{not json");
    expect(readJson("connections.page", "hosts", isText)).toBe("hosts");
    localStorage.setItem("connections.page", "42");
    expect(readJson("connections.page", "hosts", isText)).toBe("hosts");
    localStorage.setItem("connections.page", '"logs"');
    expect(readJson("connections.page", "hosts", isText)).toBe("logs");
  });
});

describe("theme store", () => {
  it("cycles system → light → dark → system and writes each choice", async () => {
    const { theme } = await freshStores();
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      theme.cycleTheme();
      seen.push(`${theme.themeStore.get().preference}:${localStorage.getItem("ovd-desktop:theme")}`);
    }
    expect(seen).toEqual(["light:light", "dark:dark", "system:system"]);
  });

  it("with system follows the colour-scheme change without a reload", async () => {
    let dark = false;
    let onChange: (() => void) | null = null;
    vi.spyOn(window, "matchMedia").mockImplementation(() => ({
      get matches() { return dark; },
      addEventListener: (_: string, fn: () => void) => { onChange = fn; },
    }) as unknown as MediaQueryList);
    const { theme } = await freshStores();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    dark = true;
    onChange!();
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    theme.setThemePreference("light");
    onChange!();
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});
