import { Check, Settings, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { hostsMetaStore } from "../../lib/hostsMeta";
import { hostMeta } from "../../lib/hostRules";
import { useStore } from "../../lib/store";
import { closePanel, openPanel, panelStore, type PanelTab } from "../../lib/terminal/panel";
import { terminalSettingsStore } from "../../lib/terminal/settings";
import { effectiveTheme, THEMES } from "../../lib/terminal/themes";
import { openSettings } from "../../lib/workspace";
import { Button, SegmentedControl } from "../../components/ui";
import { FontForm } from "../settings/TerminalSection";
import { saveHostTheme, Swatch } from "./ThemeChoices";

/** The terminal's appearance panel: the host's own theme, or the font and cursor shared by all terminals. */
export function SidePanel({ alias, onHide }: { alias: string; onHide: () => void }) {
  const t = useT();
  const tab = useStore(panelStore, (s) => s.tab);
  const settings = useStore(terminalSettingsStore, (s) => s.settings);
  return (
    <aside aria-label={t("terminal.panel.label")} className="flex w-72 shrink-0 flex-col border-l border-line bg-card text-fg" data-testid="terminal-panel">
      <div className="flex items-center gap-2 border-b border-line p-2">
        <SegmentedControl<PanelTab> small label={t("terminal.panel.section")} value={tab} onChange={(v) => openPanel(v)}
          options={[{ value: "theme", label: t("terminal.panel.theme"), testId: "panel-tab-theme" }, { value: "font", label: t("terminal.panel.font"), testId: "panel-tab-font" }]} />
        <span className="flex-1" />
        <button type="button" aria-label={t("terminal.hidePanel")} title={t("terminal.hidePanel")} data-testid="panel-hide"
          onClick={() => { closePanel(); onHide(); }} className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg"><X size={15} /></button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        {tab === "theme" ? <ThemeTab alias={alias} /> : (
          <div>
            <p className="mb-2 text-xs text-muted">{t("terminal.panel.fontHint")}</p>
            <FontForm settings={settings} stacked />
          </div>
        )}
      </div>
      <div className="border-t border-line p-2">
        <Button small variant="ghost" onClick={() => openSettings("terminal")}><Settings size={13} />{t("terminal.panel.settings")}</Button>
      </div>
    </aside>
  );
}

function ThemeTab({ alias }: { alias: string }) {
  const t = useT();
  const rich = useRichT();
  const own = useStore(hostsMetaStore, (s) => hostMeta(s.doc, alias).terminalTheme);
  const defaultId = useStore(terminalSettingsStore, (s) => s.settings.theme);
  const [busy, setBusy] = useState(false);
  const effective = effectiveTheme(own, defaultId);
  const def = effectiveTheme(null, defaultId);
  const rows = [...THEMES.filter((x) => x.dark), ...THEMES.filter((x) => !x.dark)];
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  useEffect(() => {
    refs.current[rows.findIndex((r) => r.id === effective.id)]?.scrollIntoView?.({ block: "nearest" });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const pick = async (id: string | null) => {
    setBusy(true);
    await saveHostTheme(alias, own, id);
    setBusy(false);
  };
  const onKey = (e: KeyboardEvent) => {
    const i = refs.current.findIndex((el) => el === document.activeElement);
    const last = rows.length - 1;
    const next = e.key === "ArrowDown" ? Math.min(last, i + 1) : e.key === "ArrowUp" ? Math.max(0, i - 1) : e.key === "Home" ? 0 : e.key === "End" ? last : -1;
    if (next < 0) return;
    e.preventDefault();
    refs.current[next]?.focus();
  };
  const mono = <code className="font-mono">{alias}</code>;
  return (
    <div>
      <div className="rounded-lg bg-hover p-2 text-xs" data-testid="panel-theme-note">
        {own !== null ? rich("terminal.panel.ownTheme", { alias: mono, name: def.name }) : rich("terminal.panel.defaultTheme", { alias: mono, name: def.name })}
        {own !== null && (
          <Button small className="mt-2" disabled={busy} onClick={() => void pick(null)} data-testid="panel-theme-reset">{t("terminal.panel.reset")}</Button>
        )}
      </div>
      <div role="group" aria-label={t("terminal.panel.themeOf", { alias })} onKeyDown={onKey} className="mt-3">
        {[true, false].map((dark) => (
          <div key={String(dark)}>
            <div className="px-1 pb-1 pt-2 text-[10px] font-semibold uppercase text-muted">{t(dark ? "terminal.panel.dark" : "terminal.panel.light")}</div>
            {rows.map((th, i) => th.dark !== dark ? null : (
              <button key={th.id} ref={(el) => { refs.current[i] = el; }} type="button" disabled={busy} onClick={() => void pick(th.id)}
                aria-pressed={th.id === effective.id} data-testid={`panel-theme-${th.id}`}
                className={`flex w-full items-center gap-2 rounded-md px-2 py-1 text-left text-sm disabled:opacity-60 ${th.id === effective.id ? "bg-accent-soft" : "hover:bg-hover"}`}>
                <Swatch theme={th} /><span className="flex-1 truncate">{th.name}</span>{th.id === effective.id && <Check size={13} className="text-accent-text" />}
              </button>
            ))}
          </div>
        ))}
      </div>
    </div>
  );
}
