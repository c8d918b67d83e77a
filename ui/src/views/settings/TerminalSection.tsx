import { Check, Minus, Plus, X } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { compareText, formatFixed, useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { hostsMetaStore, updateHostMeta } from "../../lib/hostsMeta";
import { fontIsDefault, resetTerminalFont, saveTerminalSettings, terminalSettingsStore } from "../../lib/terminal/settings";
import { THEMES, themeById, themeName, terminalFontStack, type TerminalTheme } from "../../lib/terminal/themes";
import type { CursorStyle, TerminalSettings } from "../../lib/commands/stores";
import { toastError } from "../../lib/toasts";
import { Button, Card, SectionHeader, SegmentedControl, Row, SubHeading, useRovingChoice } from "../../components/ui";
import { Switch } from "../../components/Switch";

export const FONT_CHOICES: [string, string][] = [
  ["JetBrains Mono", "terminal.font.notes.bundled"], ["Cascadia Mono", "Windows 11"], ["Cascadia Code", "Windows Terminal"],
  ["Consolas", "Windows"], ["SF Mono", "macOS"], ["Menlo", "macOS"], ["Fira Code", "terminal.font.notes.ifInstalled"],
  ["Source Code Pro", "terminal.font.notes.ifInstalled"], ["Ubuntu Mono", "Linux"], ["DejaVu Sans Mono", "Linux"],
  ["Courier New", "terminal.font.notes.everywhere"],
];
export const SCROLLBACK_CHOICES = [1000, 5000, 10000, 25000, 50000, 100000];

/** The scrollback choices with the stored value added where it is not one of them, ascending. */
export function scrollbackChoices(current: number): number[] {
  return SCROLLBACK_CHOICES.includes(current) ? SCROLLBACK_CHOICES : [...SCROLLBACK_CHOICES, current].sort((a, b) => a - b);
}

const save = (patch: Partial<TerminalSettings>) => { saveTerminalSettings(patch).catch(toastError); };

export function ThemePreview({ theme, family, size, lineHeight }: { theme: TerminalTheme; family: string; size: number; lineHeight?: number }) {
  const c = (color: string, text: string) => <span style={{ color }}>{text}</span>;
  const prompt = <>{c(theme.green, "demo@prod-1")}{c(theme.brightBlack, ":")}{c(theme.blue, "~")}</>;
  return (
    <div className="overflow-hidden whitespace-pre rounded-md p-2" aria-hidden
      style={{ background: theme.background, color: theme.foreground, fontFamily: terminalFontStack(family), fontSize: size, lineHeight: lineHeight ?? 1.3 }}>
      <div>{prompt}$ ls -l</div>
      <div>{c(theme.blue, "config.d")} {c(theme.green, "deploy.sh")} {c(theme.yellow, "notes.md")}</div>
      <div>{c(theme.red, "error")} {c(theme.magenta, "0x1f")} {c(theme.cyan, "sshd[42]")}</div>
      <div>{prompt}$ <span style={{ background: theme.cursor }}> </span></div>
    </div>
  );
}

function Stepper({ label, value, min, max, step, show, onChange, testId }: {
  label: string; value: number; min: number; max: number; step: number; show: (v: number) => string; onChange: (v: number) => void; testId?: string;
}) {
  const t = useT();
  const set = (v: number) => {
    const next = Number(Math.min(max, Math.max(min, v)).toFixed(2));
    if (next !== value) onChange(next);
  };
  const onKey = (e: KeyboardEvent) => {
    const map: Record<string, number> = { ArrowUp: value + step, ArrowRight: value + step, ArrowDown: value - step, ArrowLeft: value - step, Home: min, End: max };
    if (e.key in map) { e.preventDefault(); set(map[e.key]); }
  };
  return (
    <div className="inline-flex items-center gap-1" data-testid={testId}>
      <button type="button" aria-label={t("settings.stepper.less", { label })} disabled={value <= min} onClick={() => set(value - step)}
        className="rounded-md border border-line p-1 disabled:opacity-40"><Minus size={12} /></button>
      <div role="spinbutton" tabIndex={0} aria-label={label} aria-valuemin={min} aria-valuemax={max} aria-valuenow={value} aria-valuetext={show(value)}
        onKeyDown={onKey} className="min-w-[4.5rem] rounded-md px-2 text-center font-mono text-sm outline-none focus:ring-2 focus:ring-accent">{show(value)}</div>
      <button type="button" aria-label={t("settings.stepper.more", { label })} disabled={value >= max} onClick={() => set(value + step)}
        className="rounded-md border border-line p-1 disabled:opacity-40"><Plus size={12} /></button>
    </div>
  );
}

export function FontForm({ settings, stacked }: { settings: TerminalSettings; stacked?: boolean }) {
  const t = useT();
  const known = FONT_CHOICES.some(([f]) => f === settings.fontFamily);
  const note = (n: string) => (n.startsWith("terminal.") ? t(n) : n);
  const cursorIcon = (c: CursorStyle) => (
    <span className="mr-1 inline-flex h-3.5 w-2.5 items-end border border-transparent align-middle">
      <span className={c === "block" ? "h-full w-full bg-current" : c === "bar" ? "h-full w-0.5 bg-current" : "h-0.5 w-full bg-current"} />
    </span>
  );
  return (
    <div className="divide-y divide-line">
      <Row label={t("terminal.font.family")} control={() => (
        <select value={settings.fontFamily} onChange={(e) => save({ fontFamily: e.target.value })} aria-label={t("terminal.font.family")}
          data-testid="terminal-font-family" className={`h-8 rounded-md border border-line bg-page px-2 text-sm ${stacked ? "w-full min-w-0" : ""}`}>
          {FONT_CHOICES.map(([f, n]) => <option key={f} value={f}>{`${f} — ${note(n)}`}</option>)}
          {!known && <option value={settings.fontFamily}>{settings.fontFamily}</option>}
        </select>
      )} />
      <Row label={t("terminal.font.size")} control={() => (
        <Stepper label={t("terminal.font.sizeLabel")} value={settings.fontSize} min={8} max={32} step={1} show={(v) => `${v} px`}
          onChange={(v) => save({ fontSize: v })} testId="terminal-font-size" />
      )} />
      <Row label={t("terminal.font.lineHeight")} control={() => (
        <Stepper label={t("terminal.font.lineHeight")} value={settings.lineHeight} min={1} max={2} step={0.05} show={(v) => formatFixed(v, 2)}
          onChange={(v) => save({ lineHeight: v })} />
      )} />
      <Row label={t("terminal.font.cursor")} control={() => (
        <SegmentedControl<CursorStyle> label={t("terminal.font.cursorShape")} value={settings.cursorStyle} onChange={(v) => save({ cursorStyle: v })}
          options={(["block", "bar", "underline"] as const).map((c) => ({ value: c, label: <>{cursorIcon(c)}{t(`terminal.font.cursors.${c}`)}</> }))} small />
      )} />
      <Row label={t("terminal.font.blink")} control={() => (
        <Switch checked={settings.cursorBlink} onCheckedChange={(v) => save({ cursorBlink: v })} label={t("terminal.font.blink")} />
      )} />
      <div className="px-4 py-3">
        <Button small disabled={fontIsDefault(settings)} onClick={() => { resetTerminalFont().catch(toastError); }}>{t("terminal.font.reset")}</Button>
      </div>
    </div>
  );
}

function Overrides() {
  const t = useT();
  const doc = useStore(hostsMetaStore, (s) => s.doc);
  const [busy, setBusy] = useState<string | null>(null);
  const entries = Object.entries(doc?.hosts ?? {}).filter(([, m]) => m.terminalTheme !== null && m.terminalTheme !== undefined)
    .sort(([a], [b]) => compareText(a, b));
  if (entries.length === 0) return null;
  return (
    <>
      <SubHeading>{t("settings.terminal.overrides")}</SubHeading>
      <div className="flex flex-wrap gap-2">
        {entries.map(([alias, m]) => {
          const theme = themeById(m.terminalTheme);
          return (
            <span key={alias} className="inline-flex items-center gap-2 rounded-full border border-line px-2 py-1 text-xs">
              {theme && <span className="h-2.5 w-2.5 rounded-full" style={{ background: theme.background }} />}
              <span className="font-mono">{alias}</span>
              <span className="text-muted" title={theme ? undefined : t("settings.terminal.newerTheme")}>{themeName(m.terminalTheme)}</span>
              <button type="button" aria-label={t("settings.terminal.resetOverride", { alias })} disabled={busy === alias}
                onClick={() => {
                  setBusy(alias);
                  updateHostMeta(alias, { terminalTheme: null }).catch(toastError).finally(() => setBusy(null));
                }} className="rounded p-0.5 text-muted hover:text-fg disabled:opacity-40"><X size={12} /></button>
            </span>
          );
        })}
      </div>
    </>
  );
}

export function TerminalSection() {
  const t = useT();
  const { settings, error } = useStore(terminalSettingsStore, (s) => s);
  const current = themeById(settings.theme) ?? THEMES[0];
  const ids = THEMES.map((x) => x.id);
  const choose = (id: string) => { if (id !== settings.theme) save({ theme: id }); };
  const { onKeyDown, register } = useRovingChoice(ids, current.id, choose);
  return (
    <div data-testid="terminal-settings">
      <SectionHeader title={t("settings.sections.terminal")} description={t("settings.terminal.description")} />
      {error && <div role="alert" className="mb-4 text-sm text-danger" data-testid="terminal-settings-error">{error}</div>}
      <SubHeading aside={current.name}>{t("settings.terminal.defaultTheme")}</SubHeading>
      <div role="radiogroup" aria-label={t("settings.terminal.defaultThemeGroup")} onKeyDown={onKeyDown}
        className="grid gap-2 [grid-template-columns:repeat(auto-fill,minmax(11rem,1fr))]">
        {THEMES.map((theme, i) => {
          const on = theme.id === current.id;
          return (
            <button key={theme.id} ref={register(i)} type="button" role="radio" aria-checked={on} tabIndex={on ? 0 : -1}
              onClick={() => choose(theme.id)} data-testid={`terminal-theme-${theme.id}`}
              className={`rounded-lg border p-1.5 text-left ${on ? "border-accent ring-1 ring-accent" : "border-line hover:border-accent/50"}`}>
              <ThemePreview theme={theme} family={settings.fontFamily} size={10} />
              <div className="mt-1 flex items-center gap-1 px-0.5 text-xs font-medium">
                <span className="flex-1 truncate">{theme.name}</span>{on && <Check size={12} className="text-accent-text" />}
              </div>
            </button>
          );
        })}
      </div>
      <Overrides />
      <SubHeading>{t("settings.terminal.font")}</SubHeading>
      <div className="grid gap-4 lg:grid-cols-[1fr_18rem]">
        <Card><FontForm settings={settings} /></Card>
        <ThemePreview theme={current} family={settings.fontFamily} size={settings.fontSize} lineHeight={settings.lineHeight} />
      </div>
      <Card className="mt-6 divide-y divide-line">
        <Row label={t("settings.terminal.statusBar")} hint={t("settings.terminal.statusBarHint")} control={(d) => (
          <Switch checked={settings.statusBar} onCheckedChange={(v) => save({ statusBar: v })} label={t("settings.terminal.statusBar")} describedBy={d} testId="terminal-status-bar" />
        )} />
        <div className={`pl-6 ${settings.statusBar ? "" : "opacity-60"}`}>
          <Row label={t("settings.terminal.statusMetrics")}
            hint={settings.statusBar ? t("settings.terminal.statusMetricsHint") : `${t("settings.terminal.statusMetricsHint")} ${t("settings.terminal.statusMetricsOff")}`}
            control={(d) => (
              <Switch checked={settings.statusMetrics} disabled={!settings.statusBar} onCheckedChange={(v) => save({ statusMetrics: v })}
                label={t("settings.terminal.statusMetrics")} describedBy={d} />
            )} />
        </div>
      </Card>
      <Card className="mt-6">
        <Row label={t("settings.terminal.scrollback")} hint={t("settings.terminal.scrollbackHint")} control={() => (
          <select value={settings.scrollback} onChange={(e) => save({ scrollback: Number(e.target.value) })} aria-label={t("settings.terminal.scrollback")}
            data-testid="terminal-scrollback" className="h-8 rounded-md border border-line bg-page px-2 text-sm">
            {scrollbackChoices(settings.scrollback).map((n) => <option key={n} value={n}>{t("settings.terminal.lines", { count: n })}</option>)}
          </select>
        )} />
      </Card>
    </div>
  );
}
