// What the terminal's status bar makes of the server's samples: rates from two samples close
// enough together, a CPU history of the last 60 samples, and the texts of its numbers.
import { compareText, formatNumber, translate } from "../../i18n/i18n";
import type { HostDisk, HostSession, HostStats } from "../commands/hostStats";

export const POLL_MS = 3000;
export const PAUSE_MS = 60000;
export const MAX_GAP_MS = 15000;
export const HISTORY = 60;
export const SESSIONS_LISTED = 12;
const KB_PER_GB = 1048576;

export interface Metrics {
  last: HostStats | null;
  supported: boolean | null;
  cpuPercent: number | null;
  history: number[];
  memory: { usedKb: number; totalKb: number; availableKb: number; percent: number } | null;
  network: { upBps: number; downBps: number } | null;
  uptimeSecs: number | null;
  sessions: HostSession[] | null;
  disk: HostDisk | null;
  stale: boolean;
}

export const EMPTY_METRICS: Metrics = {
  last: null, supported: null, cpuPercent: null, history: [], memory: null, network: null, uptimeSecs: null,
  sessions: null, disk: null, stale: false,
};

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The model after an answer: supported answers give values (rates need a previous sample at most 15 s older). */
export function nextMetrics(p: Metrics, a: HostStats): Metrics {
  if (!a.supported) return { ...EMPTY_METRICS, last: a, supported: false };
  const prev = p.last && p.last.supported ? p.last : null;
  const gap = prev ? a.sampledAtMs - prev.sampledAtMs : 0;
  const usable = prev !== null && gap > 0 && gap <= MAX_GAP_MS;

  let cpuPercent: number | null = null;
  let history = p.history;
  if (usable && a.cpu && prev.cpu) {
    const dTotal = a.cpu.total - prev.cpu.total;
    const dIdle = a.cpu.idle - prev.cpu.idle;
    if (finite(dTotal) && finite(dIdle) && dTotal > 0 && dIdle >= 0 && dIdle <= dTotal) {
      cpuPercent = clamp((1 - dIdle / dTotal) * 100, 0, 100);
      history = [...p.history, cpuPercent].slice(-HISTORY);
    }
  } else if (!usable && prev && a.cpu) cpuPercent = p.cpuPercent;

  let memory: Metrics["memory"] = null;
  if (a.memory && finite(a.memory.totalKb) && a.memory.totalKb > 0) {
    const totalKb = a.memory.totalKb;
    const availableKb = clamp(finite(a.memory.availableKb) ? a.memory.availableKb : 0, 0, totalKb);
    memory = { totalKb, availableKb, usedKb: totalKb - availableKb, percent: ((totalKb - availableKb) / totalKb) * 100 };
  }

  let network: Metrics["network"] = null;
  if (usable && a.network && prev.network) {
    const dRx = a.network.rxBytes - prev.network.rxBytes;
    const dTx = a.network.txBytes - prev.network.txBytes;
    if (finite(dRx) && finite(dTx) && dRx >= 0 && dTx >= 0) {
      const seconds = gap / 1000;
      network = { downBps: (dRx * 8) / seconds, upBps: (dTx * 8) / seconds };
    }
  } else if (!usable && prev && a.network) network = p.network;

  return {
    last: a,
    supported: true,
    cpuPercent,
    history,
    memory,
    network,
    uptimeSecs: finite(a.uptimeSecs) && a.uptimeSecs >= 0 ? a.uptimeSecs : null,
    sessions: a.sessions,
    disk: a.disk,
    stale: false,
  };
}

// ---- texts ----

const decimalsFor = (v: number) => (Math.abs(v) < 10 ? 2 : Math.abs(v) < 100 ? 1 : 0);
const fixed = (v: number, digits: number) => formatNumber(v, { minimumFractionDigits: digits, maximumFractionDigits: digits });

/** Gigabytes of a total and of values belonging to it, all with the total's decimals. */
export function gigabytes(totalKb: number, ...parts: number[]): string[] {
  const total = totalKb / KB_PER_GB;
  const d = decimalsFor(total);
  return [fixed(total, d), ...parts.map((kb) => fixed(kb / KB_PER_GB, d))];
}

export function megabits(bps: number): string {
  const v = Math.max(0, bps) / 1_000_000;
  return fixed(v, decimalsFor(v));
}

export function percent(v: number): string {
  return formatNumber(Math.round(clamp(v, 0, 100)));
}

export function uptimeShort(seconds: number): string {
  const m = Math.floor(seconds / 60);
  if (m >= 1440) return translate("terminal.statusBar.uptime.days", { count: Math.floor(m / 1440) });
  if (m >= 60) return translate("terminal.statusBar.uptime.hours", { count: Math.floor(m / 60) });
  return translate("terminal.statusBar.uptime.minutes", { count: m });
}

export function uptimeLong(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const days = Math.floor(m / 1440);
  const hours = Math.floor((m % 1440) / 60);
  const minutes = m % 60;
  const parts: string[] = [];
  if (days) parts.push(translate("terminal.statusBar.uptime.days", { count: days }));
  if (hours) parts.push(translate("terminal.statusBar.uptime.hours", { count: hours }));
  if (minutes || parts.length === 0) parts.push(translate("terminal.statusBar.uptime.minutes", { count: minutes }));
  return parts.join(" ");
}

/** Users by their number of sessions, most first, then by name; "name ×n" for more than one. */
export function usersSummary(sessions: HostSession[]): string {
  const counts = new Map<string, number>();
  for (const s of sessions) counts.set(s.user, (counts.get(s.user) ?? 0) + 1);
  return [...counts.entries()]
    .sort(([a, x], [b, y]) => y - x || compareText(a, b))
    .map(([user, count]) => (count > 1 ? translate("terminal.statusBar.users.userCount", { user, count }) : user))
    .join(" · ");
}

export function sessionLine(s: HostSession): string {
  return [s.user, s.tty, s.from, s.since].filter((x): x is string => typeof x === "string" && x !== "").join(" · ");
}

export type Level = "normal" | "high" | "critical";
export const cpuLevel = (v: number | null): Level => (v === null ? "normal" : v >= 90 ? "critical" : v >= 70 ? "high" : "normal");
export const diskLevel = (v: number): Level => (v >= 95 ? "critical" : v >= 85 ? "high" : "normal");

const r2 = (v: number) => Math.round(v * 100) / 100;

/** The sparkline's line and area in a 48×14 box: 60 slots, the newest point at the right edge. */
export function sparkline(history: number[]): { line: string; area: string } | null {
  if (history.length === 0) return null;
  const step = 48 / (HISTORY - 1);
  const n = history.length;
  const pts = history.map((v, i) => [r2(48 - (n - 1 - i) * step), r2(13 - (clamp(v, 0, 100) / 100) * 12)] as const);
  const line = pts.map(([x, y], i) => `${i === 0 ? "M" : "L"}${x},${y}`).join(" ");
  const area = `${line} L${pts[n - 1][0]},14 L${pts[0][0]},14 Z`;
  return { line, area };
}
