import { createStore } from "./store";
import { readChoice, StorageKeys, writeText } from "./storage";

export type ThemePreference = "system" | "light" | "dark";
export const THEME_PREFERENCES: readonly ThemePreference[] = ["system", "light", "dark"];
export const ACCENTS = ["blue", "violet", "green", "teal", "orange", "rose", "amber", "slate"] as const;
export type Accent = (typeof ACCENTS)[number];

export const ACCENT_COLOURS: Record<Accent, string> = {
  blue: "#2563eb", violet: "#7c3aed", green: "#15803d", teal: "#0f766e",
  orange: "#c2410c", rose: "#e11d48", amber: "#b45309", slate: "#64748b",
};

export const themeStore = createStore({
  preference: readChoice(StorageKeys.theme, THEME_PREFERENCES, "system"),
  accent: readChoice<Accent>(StorageKeys.accent, ACCENTS, "blue"),
});

function darkQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-color-scheme: dark)")
    : null;
}

export function isDark(preference: ThemePreference = themeStore.get().preference): boolean {
  if (preference === "system") return darkQuery()?.matches ?? false;
  return preference === "dark";
}

export function applyTheme(): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  const { preference, accent } = themeStore.get();
  root.classList.toggle("dark", isDark(preference));
  root.setAttribute("data-accent", accent);
}

export function setThemePreference(preference: ThemePreference): void {
  writeText(StorageKeys.theme, preference);
  themeStore.set({ preference });
  applyTheme();
}

export function setAccent(accent: Accent): void {
  writeText(StorageKeys.accent, accent);
  themeStore.set({ accent });
  applyTheme();
}

export function nextTheme(preference: ThemePreference): ThemePreference {
  return preference === "system" ? "light" : preference === "light" ? "dark" : "system";
}

export function cycleTheme(): void {
  setThemePreference(nextTheme(themeStore.get().preference));
}

/** Re-reads local storage (tests, and a storage that changed under the page). */
export function reloadTheme(): void {
  themeStore.set({
    preference: readChoice(StorageKeys.theme, THEME_PREFERENCES, "system"),
    accent: readChoice<Accent>(StorageKeys.accent, ACCENTS, "blue"),
  });
  applyTheme();
}

applyTheme();
darkQuery()?.addEventListener?.("change", applyTheme);
