import { useCallback } from "react";
import { createStore, useStore } from "../lib/store";
import { readChoice, StorageKeys, writeText } from "../lib/storage";
import { formatMessage, LOCALE_TAGS, type Lang, type Params } from "./format";

export type { Lang, Params } from "./format";
export type Preference = "system" | "ru" | "en";
export const PREFERENCES: readonly Preference[] = ["system", "ru", "en"];
export const LANGUAGE_NAMES: Record<Lang, string> = { ru: "Русский", en: "English" };

export type Catalogue = { [key: string]: string | Catalogue };
const LANGS: readonly Lang[] = ["ru", "en"];

// Each language's texts are a script of their own: the page fetches the one it starts in while its
// other modules run, and draws once it is in; the other comes once the page is idle, or at the
// first switch to it.
const loadText: Record<Lang, () => Promise<Catalogue>> = {
  en: () => import("./en").then((m) => m.en),
  ru: () => import("./ru").then((m) => m.ru),
};

/** Each language's texts: empty until loaded. */
export const catalogues: Record<Lang, Catalogue> = { en: {}, ru: {} };
const loading = new Map<Lang, Promise<void>>();
// Each loaded language's texts by their dotted keys.
const flat = new Map<Lang, Map<string, string>>();

export function isCatalogueLoaded(lang: Lang): boolean {
  return Object.keys(catalogues[lang]).length > 0;
}

/** Loads a language's texts (once; a failed load is tried again by the next call). */
export function loadCatalogue(lang: Lang): Promise<void> {
  let pending = loading.get(lang);
  if (!pending) {
    pending = loadText[lang]().then(
      (catalogue) => {
        catalogues[lang] = catalogue;
        flat.delete(lang);
      },
      (error) => {
        loading.delete(lang);
        throw error;
      },
    );
    loading.set(lang, pending);
  }
  return pending;
}

export const loadAllCatalogues = (): Promise<void> => Promise.all(LANGS.map(loadCatalogue)).then(() => {});

export function systemLanguage(): Lang {
  const text = typeof navigator !== "undefined" ? String(navigator.language ?? "") : "";
  return text.trim().toLowerCase().startsWith("ru") ? "ru" : "en";
}

export function resolveLanguage(preference: Preference): Lang {
  return preference === "system" ? systemLanguage() : preference;
}

function applyLang(lang: Lang) {
  if (typeof document !== "undefined") document.documentElement.setAttribute("lang", lang);
}

const initialPreference = readChoice(StorageKeys.locale, PREFERENCES, "system");
export const languageStore = createStore({
  preference: initialPreference,
  locale: resolveLanguage(initialPreference),
});
applyLang(languageStore.get().locale);

/** Settles once the start language's texts are in: the first render waits for it. */
export const languageReady: Promise<void> = loadCatalogue(languageStore.get().locale);
// The interface's unit tests switch languages at will and draw at once: there both are in from
// the start.
if (import.meta.env.MODE === "test") {
  const both = import.meta.glob<Partial<Record<Lang, Catalogue>>>(["./en.ts", "./ru.ts"], { eager: true });
  for (const lang of LANGS) catalogues[lang] = both[`./${lang}.ts`][lang]!;
}

// The preference asked for last: a switch whose texts arrive after a later one is dropped.
let wanted: Preference = initialPreference;

function update(preference: Preference) {
  wanted = preference;
  const locale = resolveLanguage(preference);
  const apply = () => {
    if (wanted !== preference) return;
    const state = languageStore.get();
    if (state.locale === locale && state.preference === preference) return;
    languageStore.set({ preference, locale });
    applyLang(locale);
  };
  if (isCatalogueLoaded(locale)) apply();
  else loadCatalogue(locale).then(apply, () => {});
}

if (typeof window !== "undefined") {
  window.addEventListener("languagechange", () => {
    if (languageStore.get().preference === "system") update("system");
  });
}

export function setLanguagePreference(preference: Preference): void {
  writeText(StorageKeys.locale, preference);
  update(preference);
}

/** Re-reads the stored preference (used by tests and after storage changes elsewhere). */
export function reloadLanguagePreference(): void {
  update(readChoice(StorageKeys.locale, PREFERENCES, "system"));
}

export const currentLanguage = (): Lang => languageStore.get().locale;

// ---- lookup ----

export function flatten(tree: Catalogue, prefix = "", out = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") out.set(key, value);
    else flatten(value, key, out);
  }
  return out;
}

function table(lang: Lang): Map<string, string> {
  let map = flat.get(lang);
  if (!map) {
    map = flatten(catalogues[lang]);
    if (map.size > 0) flat.set(lang, map);
  }
  return map;
}

export function hasKey(key: string, lang: Lang = currentLanguage()): boolean {
  return table(lang).has(key);
}

export function translateIn(lang: Lang, key: string, params?: Params): string {
  const text = table(lang).get(key) ?? table("ru").get(key) ?? key;
  return formatMessage(text, params, lang);
}

/** The text in the language of this moment; it does not follow later changes. */
export function translate(key: string, params?: Params): string {
  return translateIn(currentLanguage(), key, params);
}

export type Translator = (key: string, params?: Params) => string;

/** A view's translator: the view draws again when the language changes. */
export function useT(): Translator {
  const lang = useStore(languageStore, (s) => s.locale);
  return useCallback((key: string, params?: Params) => translateIn(lang, key, params), [lang]);
}

export function useLanguage() {
  return useStore(languageStore, (s) => s);
}

// ---- locale-aware formatting ----

const numberFormats = new Map<string, Intl.NumberFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const collators = new Map<string, Intl.Collator>();

function cached<F>(cache: Map<string, F>, lang: Lang, options: object, make: () => F): F {
  const key = `${lang}|${JSON.stringify(options)}`;
  let value = cache.get(key);
  if (!value) cache.set(key, (value = make()));
  return value;
}

export function formatNumber(value: number, options: Intl.NumberFormatOptions = {}, lang = currentLanguage()): string {
  return cached(numberFormats, lang, options, () => new Intl.NumberFormat(LOCALE_TAGS[lang], options)).format(value);
}

export function formatFixed(value: number, digits: number, lang = currentLanguage()): string {
  return formatNumber(value, { minimumFractionDigits: digits, maximumFractionDigits: digits }, lang);
}

function dateWith(options: Intl.DateTimeFormatOptions) {
  return (value: Date | number, lang = currentLanguage()) =>
    cached(dateFormats, lang, options, () => new Intl.DateTimeFormat(LOCALE_TAGS[lang], options)).format(value);
}

export const formatDateTime = dateWith({
  day: "2-digit", month: "2-digit", year: "numeric", hour: "2-digit", minute: "2-digit", hourCycle: "h23",
});
export const formatDate = dateWith({ day: "2-digit", month: "2-digit", year: "numeric" });
export const formatDayMonth = dateWith({ day: "2-digit", month: "2-digit" });
export const formatTime = dateWith({ hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
export const formatTimeSeconds = dateWith({ hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });
export const formatLongDate = dateWith({ day: "numeric", month: "long", year: "numeric" });
/** Long date of a UTC calendar day (the about dialog's build date is taken at noon UTC). */
export const formatLongDateUtc = dateWith({ day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });

export function compareText(a: string, b: string, options: Intl.CollatorOptions = {}, lang = currentLanguage()): number {
  return cached(collators, lang, options, () => new Intl.Collator(LOCALE_TAGS[lang], options)).compare(a, b);
}
