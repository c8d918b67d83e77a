import { createStore } from "../store";
import { storeCommands, type CursorStyle, type TerminalSettings } from "../commands/stores";
import { errorLine } from "../errors";
import { effectiveTheme, emulatorColors, terminalFontStack, type EmulatorOptions } from "./themes";

export const DEFAULT_TERMINAL_SETTINGS: TerminalSettings = {
  theme: "ovd-dark",
  fontFamily: "JetBrains Mono",
  fontSize: 13,
  lineHeight: 1.2,
  cursorStyle: "block",
  cursorBlink: true,
  scrollback: 10000,
  statusBar: true,
  statusMetrics: true,
  updatedAt: 0,
};

const D = DEFAULT_TERMINAL_SETTINGS;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The page's reading of a settings record: every field present and within the form's limits. */
export function normaliseTerminalSettings(input: unknown): TerminalSettings {
  const r = (input !== null && typeof input === "object" ? input : {}) as Record<string, unknown>;
  const family = typeof r.fontFamily === "string" ? r.fontFamily.trim() : "";
  const cursor = r.cursorStyle;
  return {
    theme: typeof r.theme === "string" && r.theme.length > 0 ? r.theme : D.theme,
    fontFamily: family || D.fontFamily,
    fontSize: finite(r.fontSize) ? clamp(Math.round(r.fontSize), 8, 32) : D.fontSize,
    lineHeight: finite(r.lineHeight) ? Number(clamp(Math.round(r.lineHeight / 0.05) * 0.05, 1, 2).toFixed(2)) : D.lineHeight,
    cursorStyle: cursor === "block" || cursor === "bar" || cursor === "underline" ? (cursor as CursorStyle) : "block",
    cursorBlink: Boolean(r.cursorBlink ?? D.cursorBlink),
    scrollback: finite(r.scrollback) ? clamp(Math.round(r.scrollback), 1000, 100000) : D.scrollback,
    statusBar: typeof r.statusBar === "boolean" ? r.statusBar : D.statusBar,
    statusMetrics: typeof r.statusMetrics === "boolean" ? r.statusMetrics : D.statusMetrics,
    updatedAt: finite(r.updatedAt) ? r.updatedAt : 0,
  };
}

export interface TerminalSettingsState {
  settings: TerminalSettings;
  loaded: boolean;
  error: string | null;
}

export const terminalSettingsStore = createStore<TerminalSettingsState>({
  settings: DEFAULT_TERMINAL_SETTINGS,
  loaded: false,
  error: null,
});

// The last record the back end confirmed, and the saves not yet answered, in call order.
// A failed save puts back the confirmed record with the other pending saves on top of it.
let confirmed: TerminalSettings = DEFAULT_TERMINAL_SETTINGS;
let pending: { id: number; patch: Partial<TerminalSettings> }[] = [];
let nextSave = 1;
let queue: Promise<unknown> = Promise.resolve();

function withPending(base: TerminalSettings): TerminalSettings {
  return pending.reduce((s, p) => normaliseTerminalSettings({ ...s, ...p.patch }), base);
}

export async function loadTerminalSettings(): Promise<void> {
  try {
    const answer = normaliseTerminalSettings(await storeCommands.terminalSettingsGet());
    confirmed = answer;
    terminalSettingsStore.set({ settings: withPending(answer), loaded: true, error: null });
  } catch (error) {
    terminalSettingsStore.set({ loaded: true, error: errorLine(error) });
  }
}

export function saveTerminalSettings(patch: Partial<TerminalSettings>): Promise<TerminalSettings> {
  const id = nextSave++;
  pending.push({ id, patch });
  const s0 = terminalSettingsStore.get().settings;
  terminalSettingsStore.set({ settings: normaliseTerminalSettings({ ...s0, ...patch }) });
  const run = queue.then(async () => {
    const n = normaliseTerminalSettings({ ...terminalSettingsStore.get().settings, ...patch });
    try {
      const answer = normaliseTerminalSettings(await storeCommands.terminalSettingsSet(n));
      pending = pending.filter((p) => p.id !== id);
      confirmed = answer;
      terminalSettingsStore.set({ settings: withPending(answer), error: null });
      return answer;
    } catch (error) {
      pending = pending.filter((p) => p.id !== id);
      terminalSettingsStore.set({ settings: withPending(confirmed), error: errorLine(error) });
      throw error;
    }
  });
  queue = run.catch(() => {});
  return run;
}

export const FONT_KEYS = ["fontFamily", "fontSize", "lineHeight", "cursorStyle", "cursorBlink"] as const;

export function resetTerminalFont(): Promise<TerminalSettings> {
  const patch: Partial<TerminalSettings> = {};
  for (const k of FONT_KEYS) (patch as Record<string, unknown>)[k] = D[k];
  return saveTerminalSettings(patch);
}

export function fontIsDefault(s: TerminalSettings): boolean {
  return FONT_KEYS.every((k) => s[k] === D[k]);
}

export function emulatorOptions(settings: TerminalSettings, hostTheme: string | null): EmulatorOptions {
  const s = normaliseTerminalSettings(settings);
  return {
    theme: emulatorColors(effectiveTheme(hostTheme, s.theme)),
    fontFamily: terminalFontStack(s.fontFamily),
    fontSize: s.fontSize,
    lineHeight: s.lineHeight,
    cursorStyle: s.cursorStyle,
    cursorBlink: s.cursorBlink,
    scrollback: s.scrollback,
  };
}

export function resetTerminalSettingsForTests(): void {
  confirmed = DEFAULT_TERMINAL_SETTINGS;
  pending = [];
  queue = Promise.resolve();
  terminalSettingsStore.set({ settings: DEFAULT_TERMINAL_SETTINGS, loaded: false, error: null });
}
