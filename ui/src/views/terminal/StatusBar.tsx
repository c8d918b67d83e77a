import { ArrowDown, ArrowUp, Clock, Cpu, HardDrive, Loader2, MemoryStick, PanelRight, Users } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { formatNumber, useT } from "../../i18n/i18n";
import { hostStatsCommands } from "../../lib/commands/hostStats";
import { hostsMetaStore } from "../../lib/hostsMeta";
import { addressLine, effectiveOs, hostMeta, osInfo } from "../../lib/hostRules";
import { runMode } from "../../lib/ipc";
import {
  cpuLevel, diskLevel, EMPTY_METRICS, gigabytes, megabits, percent, SESSIONS_LISTED, sessionLine, sparkline, uptimeLong, uptimeShort,
  usersSummary, type Level, type Metrics,
} from "../../lib/hostStats/metrics";
import { StatsPoller } from "../../lib/hostStats/poller";
import { useStore } from "../../lib/store";
import { panelStore, togglePanel } from "../../lib/terminal/panel";
import { terminalSettingsStore } from "../../lib/terminal/settings";
import { effectiveTheme, type TerminalTheme } from "../../lib/terminal/themes";
import { workspaceStore, type TerminalTab } from "../../lib/workspace";
import { ThemeMenu } from "./ThemeChoices";

export type BarState = "opening" | "open" | "closed" | "error";

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => typeof document === "undefined" || !document.hidden);
  useEffect(() => {
    const on = () => setVisible(!document.hidden);
    document.addEventListener("visibilitychange", on);
    return () => document.removeEventListener("visibilitychange", on);
  }, []);
  return visible;
}

/** One poller per session id; the model shown belongs to the tab's current session only. */
function useHostMetrics(sessionId: number, wanted: boolean): Metrics {
  const [state, setState] = useState<{ sessionId: number; model: Metrics }>({ sessionId, model: EMPTY_METRICS });
  const poller = useRef<StatsPoller | null>(null);
  useEffect(() => {
    const p = new StatsPoller(() => hostStatsCommands.sample(sessionId), (model) => setState({ sessionId, model }));
    poller.current = p;
    return () => {
      p.dispose();
      poller.current = null;
    };
  }, [sessionId]);
  useEffect(() => { poller.current?.setRunning(wanted); }, [wanted, sessionId]);
  return state.sessionId === sessionId ? state.model : EMPTY_METRICS;
}

function useWidth(): [React.RefObject<HTMLDivElement | null>, number] {
  const ref = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(10000);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    setWidth(el.clientWidth || 10000);
    return () => observer.disconnect();
  }, []);
  return [ref, width];
}

const levelColor = (theme: TerminalTheme, level: Level) => (level === "critical" ? theme.red : level === "high" ? theme.yellow : undefined);

function Metric({ title, stale, children, testId }: { title: string; stale: boolean; children: ReactNode; testId?: string }) {
  const t = useT();
  const text = stale ? `${title}\n${t("terminal.statusBar.stale")}` : title;
  return (
    <span className={`flex shrink-0 items-center gap-1 ${stale ? "opacity-50" : ""}`} title={text} data-testid={testId}>{children}</span>
  );
}

export function StatusBar({ tab, state, active }: { tab: TerminalTab; state: BarState; active: boolean }) {
  const t = useT();
  const settings = useStore(terminalSettingsStore, (s) => s.settings);
  const host = useStore(workspaceStore, (s) => s.hosts?.hosts.find((h) => h.alias === tab.alias));
  const doc = useStore(hostsMetaStore, (s) => s.doc);
  const meta = hostMeta(doc, tab.alias);
  const panelOpen = useStore(panelStore, (s) => s.open);
  const visible = usePageVisible();
  const mode = runMode();
  const wanted = settings.statusMetrics && active && state === "open" && visible && (mode === "shell" || mode === "demo");
  const m = useHostMetrics(tab.sessionId, wanted);
  const [bar, width] = useWidth();
  const theme = effectiveTheme(meta.terminalTheme, settings.theme);

  const dotColor = meta.color ?? (host ? osInfo(effectiveOs(host, meta))?.color : null) ?? "#8b8d98";
  const address = host ? addressLine(host) : null;
  const stateText = t(`terminal.status.${state}`);
  const metricsOn = settings.statusMetrics && state === "open";
  const unsupported = metricsOn && m.supported === false;
  const hostTip = [tab.alias, address, stateText,
    ...(unsupported ? [t("terminal.statusBar.unsupported"), ...(m.last?.os ? [t("terminal.statusBar.os", { os: m.last.os })] : [])] : [])]
    .filter(Boolean).join("\n");
  const show = metricsOn && m.supported === true && m.last !== null;
  const stale = m.stale;

  const cpuText = m.cpuPercent === null ? t("common.none") : t("terminal.statusBar.percent", { value: percent(m.cpuPercent) });
  const cpuTip = [m.cpuPercent === null ? t("terminal.statusBar.cpu.waiting") : t("terminal.statusBar.cpu.label", { value: percent(m.cpuPercent) }),
    ...(m.history.length >= 2 ? [t("terminal.statusBar.cpu.history")] : [])].join("\n");
  const spark = sparkline(m.history);
  const cpuColor = levelColor(theme, cpuLevel(m.cpuPercent));

  let memory: ReactNode = null;
  if (m.memory) {
    const [total, used, free] = gigabytes(m.memory.totalKb, m.memory.usedKb, m.memory.availableKb);
    memory = (
      <Metric stale={stale} testId="status-memory"
        title={t("terminal.statusBar.memory.label", { used, total, free, percent: percent(m.memory.percent) })}>
        <MemoryStick size={12} style={{ color: theme.magenta }} />{t("terminal.statusBar.memory.value", { used, total })}
      </Metric>
    );
  }
  let disk: ReactNode = null;
  if (m.disk) {
    const [total, used, free] = gigabytes(m.disk.totalKb, m.disk.usedKb, m.disk.availableKb);
    const color = levelColor(theme, diskLevel(m.disk.usePercent));
    disk = (
      <Metric stale={stale} testId="status-disk"
        title={t("terminal.statusBar.disk.label", { mount: m.disk.mount, used, total, free, percent: percent(m.disk.usePercent) })}>
        <HardDrive size={12} style={{ color }} /><span style={{ color }}>{t("terminal.statusBar.disk.value", { mount: m.disk.mount, percent: percent(m.disk.usePercent) })}</span>
      </Metric>
    );
  }
  const sessions = m.sessions ?? [];
  const usersTip = [sessions.length > 0 ? t("terminal.statusBar.users.label", { count: sessions.length }) : t("terminal.statusBar.users.none"),
    ...sessions.slice(0, SESSIONS_LISTED).map(sessionLine),
    ...(sessions.length > SESSIONS_LISTED ? [t("terminal.statusBar.users.more", { count: sessions.length - SESSIONS_LISTED })] : []),
    t("terminal.statusBar.users.hint")].join("\n");

  return (
    <div ref={bar} role="group" aria-label={t("terminal.statusBar.label")} data-testid="status-bar"
      className="flex h-7 shrink-0 items-center gap-3 overflow-hidden border-t px-2 text-[11px] tabular-nums"
      style={{ background: `color-mix(in srgb, ${theme.background} 94%, ${theme.foreground})`, borderColor: `color-mix(in srgb, ${theme.foreground} 15%, transparent)`, color: theme.foreground }}>
      <span className="flex min-w-0 items-center gap-1.5" title={hostTip} data-testid="status-host">
        <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: dotColor }} />
        <span className="truncate font-semibold">{tab.alias}</span>
        {address && width >= 800 && <span className="truncate opacity-70" data-testid="status-address">{address}</span>}
        <span className="flex shrink-0 items-center gap-1 opacity-90" data-testid="status-state" data-state={state}>
          {state === "opening" ? <Loader2 size={11} className="animate-spin" />
            : <span className="h-1.5 w-1.5 rounded-full" style={{ background: state === "open" ? theme.green : state === "error" ? theme.red : "currentColor" }} />}
          {stateText}
        </span>
      </span>
      {show && (
        <span className="flex min-w-0 items-center gap-3 overflow-hidden" data-testid="status-metrics">
          {m.last?.cpu && (
            <Metric stale={stale} title={cpuTip} testId="status-cpu">
              <Cpu size={12} style={{ color: theme.green }} /><span style={{ color: cpuColor }} data-testid="status-cpu-value">{cpuText}</span>
              {width >= 650 && (
                <svg width={48} height={14} viewBox="0 0 48 14" aria-hidden data-testid="status-sparkline">
                  {spark && <>
                    <path d={spark.area} fill={cpuColor ?? theme.green} fillOpacity={0.2} />
                    <path d={spark.line} fill="none" stroke={cpuColor ?? theme.green} strokeWidth={1.25} />
                  </>}
                </svg>
              )}
            </Metric>
          )}
          {memory}
          {m.last?.network && width >= 970 && (
            <Metric stale={stale} testId="status-network"
              title={m.network ? t("terminal.statusBar.network.label", { up: megabits(m.network.upBps), down: megabits(m.network.downBps) }) : t("terminal.statusBar.network.waiting")}>
              <ArrowUp size={12} style={{ color: theme.cyan }} />{m.network ? megabits(m.network.upBps) : t("common.none")}
              <ArrowDown size={12} style={{ color: theme.blue }} />{m.network ? t("terminal.statusBar.network.value", { value: megabits(m.network.downBps) }) : t("common.none")}
            </Metric>
          )}
          {m.uptimeSecs !== null && width >= 1040 && (
            <Metric stale={stale} testId="status-uptime" title={t("terminal.statusBar.uptime.label", { value: uptimeLong(m.uptimeSecs) })}>
              <Clock size={12} style={{ color: theme.yellow }} />{uptimeShort(m.uptimeSecs)}
            </Metric>
          )}
          {m.sessions !== null && width >= 1200 && (
            <Metric stale={stale} testId="status-users" title={usersTip}>
              <Users size={12} style={{ color: theme.brightBlue }} />
              <span className="rounded bg-white/10 px-1">{formatNumber(sessions.length)}</span>
              <span className="max-w-[12rem] truncate">{usersSummary(sessions)}</span>
            </Metric>
          )}
          {disk}
        </span>
      )}
      <span className="flex-1" />
      <ThemeMenu alias={tab.alias} own={meta.terminalTheme} defaultId={settings.theme} narrow={width < 600} />
      <button type="button" aria-pressed={panelOpen} onClick={togglePanel} data-testid="status-panel-toggle"
        aria-label={t(panelOpen ? "terminal.hidePanelLabel" : "terminal.showPanelLabel")} title={t(panelOpen ? "terminal.hidePanel" : "terminal.themeAndFont")}
        className={`rounded p-1 ${panelOpen ? "bg-white/15" : "hover:bg-white/10"}`}><PanelRight size={13} /></button>
    </div>
  );
}
