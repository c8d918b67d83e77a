import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { calls, deferred, fakeShell, flush } from "./fakeShell";
import {
  DEFAULT_TERMINAL_SETTINGS as D, emulatorOptions, fontIsDefault, loadTerminalSettings, normaliseTerminalSettings,
  resetTerminalSettingsForTests, saveTerminalSettings, terminalSettingsStore,
} from "../src/lib/terminal/settings";
import { effectiveTheme, themeName, THEMES, terminalFontStack, ANSI } from "../src/lib/terminal/themes";
import { scrollbackChoices } from "../src/views/settings/TerminalSection";
import type { TerminalSettings } from "../src/lib/commands/stores";

beforeEach(() => resetTerminalSettingsForTests());
afterEach(() => { delete window.webkit; });

describe("theme catalogue", () => {
  it("holds the eighteen themes, each with every colour as #rrggbb", () => {
    expect(THEMES).toHaveLength(18);
    expect(new Set(THEMES.map((t) => t.id)).size).toBe(18);
    for (const t of THEMES) {
      for (const c of [t.background, t.foreground, t.cursor, t.selection, ...ANSI.map((n) => t[n])]) expect(c).toMatch(/^#[0-9a-f]{6}$/);
    }
    expect(THEMES.filter((t) => t.selectionForeground).map((t) => [t.id, t.selectionForeground])).toEqual([
      ["solarized-dark", "#93a1a1"], ["solarized-light", "#586e75"],
    ]);
    expect(THEMES[17]).toMatchObject({ id: "campbell", brightWhite: "#f2f2f2", black: "#0c0c0c" });
  });

  it.each([
    ["dracula", "nord", "dracula"],
    ["from-the-future", "nord", "nord"],
    [null, "from-the-future", "ovd-dark"],
    [null, "gruvbox-light", "gruvbox-light"],
  ])("host theme %s over default %s is %s", (host, def, id) => {
    expect(effectiveTheme(host, def).id).toBe(id);
  });

  it("names a theme, an unknown id by itself, and none for null", () => {
    expect([themeName("tokyo-day"), themeName("x-new"), themeName(null)]).toEqual(["Tokyo Day", "x-new", null]);
  });

  it.each([
    ["JetBrains Mono", `"JetBrains Mono Variable", ui-monospace, "Cascadia Mono", Consolas, Menlo, monospace`],
    ["  ", `"JetBrains Mono Variable", ui-monospace, "Cascadia Mono", Consolas, Menlo, monospace`],
    ["Fira Code", `"Fira Code", "JetBrains Mono Variable", ui-monospace, "Cascadia Mono", Consolas, Menlo, monospace`],
    [`My "Odd"; {Font}\\`, `"My Odd Font", "JetBrains Mono Variable", ui-monospace, "Cascadia Mono", Consolas, Menlo, monospace`],
  ])("font stack of %j", (family, stack) => {
    expect(terminalFontStack(family)).toBe(stack);
  });

  it("maps a theme onto the emulator's colours", () => {
    const o = emulatorOptions({ ...D, theme: "solarized-light" }, null);
    expect(o.theme).toMatchObject({ background: "#fdf6e3", cursorAccent: "#fdf6e3", selectionBackground: "#eee8d5", selectionInactiveBackground: "#eee8d5", selectionForeground: "#586e75", brightMagenta: "#6c71c4" });
    expect(emulatorOptions(D, "nord").theme).not.toHaveProperty("selectionForeground");
  });
});

describe("settings normalisation", () => {
  it.each<[string, Record<string, unknown>, Partial<TerminalSettings>]>([
    ["scrollback 500 reads as 1000", { scrollback: 500 }, { scrollback: 1000 }],
    ["scrollback 30000 is kept", { scrollback: 30000 }, { scrollback: 30000 }],
    ["scrollback above the limit", { scrollback: 1e9 }, { scrollback: 100000 }],
    ["line height 1.23 becomes 1.25", { lineHeight: 1.23 }, { lineHeight: 1.25 }],
    ["line height 3 becomes 2", { lineHeight: 3 }, { lineHeight: 2 }],
    ["font size 7 becomes 8", { fontSize: 7 }, { fontSize: 8 }],
    ["font size 13.6 rounds", { fontSize: 13.6 }, { fontSize: 14 }],
    ["font size NaN is the default", { fontSize: Number.NaN }, { fontSize: 13 }],
    ["blank family is the default", { fontFamily: "  " }, { fontFamily: "JetBrains Mono" }],
    ["family is trimmed", { fontFamily: " Menlo " }, { fontFamily: "Menlo" }],
    ["quoted family kept as stored", { fontFamily: `"Odd"` }, { fontFamily: `"Odd"` }],
    ["unknown cursor is block", { cursorStyle: "beam" }, { cursorStyle: "block" }],
    ["blink is made boolean", { cursorBlink: 0 }, { cursorBlink: false }],
    ["status bar not boolean", { statusBar: "no" }, { statusBar: true }],
    ["unknown theme id is kept", { theme: "from-the-future" }, { theme: "from-the-future" }],
    ["empty theme is the default", { theme: "" }, { theme: "ovd-dark" }],
    ["updatedAt not finite", { updatedAt: "x" }, { updatedAt: 0 }],
  ])("%s", (_name, input, expected) => {
    expect(normaliseTerminalSettings({ ...D, ...input })).toMatchObject(expected);
  });

  it("reads nothing at all as the defaults", () => {
    expect(normaliseTerminalSettings(null)).toEqual(D);
  });

  it("offers a stored scrollback outside the choices in ascending place", () => {
    expect(scrollbackChoices(30000)).toEqual([1000, 5000, 10000, 25000, 30000, 50000, 100000]);
    expect(scrollbackChoices(10000)).toHaveLength(6);
  });

  it("knows when font and cursor are at their defaults", () => {
    expect(fontIsDefault(D)).toBe(true);
    expect(fontIsDefault({ ...D, cursorBlink: false })).toBe(false);
  });
});

describe("save queue", () => {
  const echo = (c: { args: Record<string, unknown> }) => ({ ...(c.args.settings as TerminalSettings), updatedAt: 5 });

  it("sends quick changes in order, the second carrying both (each turn merges into the settings of its moment)", async () => {
    const first = deferred<unknown>();
    let n = 0;
    fakeShell({ terminal_settings_set: (c) => (++n === 1 ? first.promise.then(() => echo(c)) : echo(c)) });
    const a = saveTerminalSettings({ fontSize: 15 });
    const b = saveTerminalSettings({ cursorStyle: "bar" });
    expect(terminalSettingsStore.get().settings).toMatchObject({ fontSize: 15, cursorStyle: "bar" });
    await flush();
    first.resolve(null);
    await a;
    await b;
    const sent = calls.filter((c) => c.cmd === "terminal_settings_set").map((c) => c.args.settings as TerminalSettings);
    expect(sent).toHaveLength(2);
    expect(sent.map((s) => [s.fontSize, s.cursorStyle])[1]).toEqual([15, "bar"]);
    expect(terminalSettingsStore.get().settings).toMatchObject({ fontSize: 15, cursorStyle: "bar", updatedAt: 5 });
  });

  it("a failed save puts back the confirmed record plus the saves still pending", async () => {
    const first = deferred<unknown>();
    const second = deferred<unknown>();
    let n = 0;
    fakeShell({
      terminal_settings_get: () => ({ ...D, theme: "nord", updatedAt: 1 }),
      terminal_settings_set: (c) => (++n === 1 ? first.promise : second.promise.then(() => echo(c))),
    });
    await loadTerminalSettings();
    const bad = saveTerminalSettings({ theme: "dracula" });
    const good = saveTerminalSettings({ fontSize: 20 });
    expect(terminalSettingsStore.get().settings).toMatchObject({ theme: "dracula", fontSize: 20 });
    first.reject({ kind: "invalidName", message: "terminal theme id" });
    await expect(bad).rejects.toEqual({ kind: "invalidName", message: "terminal theme id" });
    // The theme reverts at once; the pending font size stays shown.
    expect(terminalSettingsStore.get().settings).toMatchObject({ theme: "nord", fontSize: 20 });
    expect(terminalSettingsStore.get().error).toBe("Invalid name. terminal theme id");
    second.resolve(null);
    await good;
    expect(terminalSettingsStore.get().settings).toMatchObject({ theme: "nord", fontSize: 20, updatedAt: 5 });
    expect(terminalSettingsStore.get().error).toBeNull();
  });

  it("a failed load keeps the defaults and marks the store loaded with the error", async () => {
    fakeShell({ terminal_settings_get: () => { throw { kind: "other", message: "/t.json: bad" }; } });
    await loadTerminalSettings();
    expect(terminalSettingsStore.get()).toEqual({ settings: D, loaded: true, error: "The operation failed. /t.json: bad" });
  });
});
