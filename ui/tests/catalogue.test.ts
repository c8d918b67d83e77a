import { describe, expect, it } from "vitest";
import { catalogues, flatten } from "../src/i18n/i18n";

// Placeholders and plural keys a text uses: "{name}" and "{name, plural," heads, plus the
// set of plural selectors, so a Russian text can never ask for a parameter English does not give.
function placeholders(text: string): string[] {
  const names = new Set<string>();
  // A name is followed by "}" or ","; a plural branch such as "{At least # character}" is text, not a name.
  for (const m of text.matchAll(/\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*(,\s*plural\s*,|\}|,)/g)) names.add(m[1] + (m[2].includes("plural") ? ":plural" : ""));
  return [...names].sort();
}

function selectors(text: string): string[] {
  return [...text.matchAll(/(?:^|[\s}])(=\d+|zero|one|two|few|many|other)\s*\{/g)].map((m) => m[1]);
}

// The one plural whose Russian text is a plain placeholder ("{count} дн."): the short form reads better.
const PLAIN_IN_RUSSIAN = new Set(["terminal.statusBar.uptime.days"]);
const en = flatten(catalogues.en);
const ru = flatten(catalogues.ru);

describe("message catalogues", () => {
  it("have the same keys in English and Russian", () => {
    expect([...ru.keys()].sort()).toEqual([...en.keys()].sort());
  });

  it("use the same placeholders in both languages", () => {
    const mismatched = [...en.keys()].filter((key) => !PLAIN_IN_RUSSIAN.has(key) && placeholders(en.get(key)!).join() !== placeholders(ru.get(key)!).join());
    expect(mismatched).toEqual([]);
  });

  it("write English plurals with one/other and Russian ones with one/few/many/other", () => {
    for (const [key, text] of en) {
      if (!/,\s*plural\s*,/.test(text) || PLAIN_IN_RUSSIAN.has(key)) continue;
      expect(selectors(text).filter((s) => !s.startsWith("=")), key).toEqual(["one", "other"]);
      expect(selectors(ru.get(key)!).filter((s) => !s.startsWith("=")), key).toEqual(["one", "few", "many", "other"]);
    }
  });

  it("has a text for every error kind the back end names", () => {
    const kinds = ["notFound", "permissionDenied", "alreadyExists", "notEmpty", "readOnly", "noSpace", "notADirectory",
      "invalidName", "invalidPath", "intoItself", "unsupported", "conflict", "notConnected", "ssh", "io", "cancelled",
      "notSupported", "connect", "authFailed", "hostKeyChanged", "notSignedIn", "unauthorized", "timeout", "network",
      "serviceUnavailable", "http", "wrongPassword", "weakPassword", "vaultLocked", "vaultExists", "orgVaultExists",
      "orgKeyChanged", "memberKeyChanged", "syncConflict", "noVault", "keyring", "crypto", "revoked", "deviceLimit",
      "quota", "resolve", "tooManyRuns", "toolUnavailable", "busy", "updateSignature", "updateFailed"];
    const present = [...en.keys()].filter((k) => k.startsWith("errors.kinds.")).map((k) => k.slice(13));
    expect(present.sort()).toEqual([...kinds].sort());
    expect(en.has("errors.kinds.other")).toBe(false);
  });
});

describe("lookup", () => {
  it("shows a key found in neither catalogue as the key and formats parameters in the current language", async () => {
    const { setLanguagePreference, translate, languageStore } = await import("../src/i18n/i18n");
    setLanguagePreference("en");
    expect(translate("no.such.key")).toBe("no.such.key");
    expect(translate("connections.nav.activeChecks", { count: 1 })).toBe("1 active check");
    setLanguagePreference("ru");
    expect(translate("connections.nav.activeChecks", { count: 5 })).toBe("5 активных проверок");
    expect(translate("locale.systemResolved", { language: "English" })).toBe("Как в системе (English)");
    let notified = 0;
    const off = languageStore.subscribe(() => notified++);
    setLanguagePreference("ru");
    expect(notified).toBe(0);
    setLanguagePreference("en");
    expect(notified).toBe(1);
    off();
  });
});
