// Pure rules of the diagnostics page: the target check, the form's limits and stored part,
// the running totals of a run and their summary, and the texts of times and results.
import { formatNumber, translate } from "../../i18n/i18n";
import type { DiagSummary } from "../commands/diag";

export const MAX_RUNS = 4;
export const MAX_ROWS = 500;
export const MAX_POINTS = 300;
export const INTERVALS = [200, 500, 1000, 2000, 5000] as const;
export const LIMITS = {
  pingCount: { min: 1, max: 10000, fallback: 10 },
  tcpCount: { min: 1, max: 10000, fallback: 4 },
  maxHops: { min: 1, max: 64, fallback: 30 },
  port: { min: 1, max: 65535, fallback: 22 },
} as const;

export type DiagTab = "ping" | "traceroute" | "tcp" | "dns";
export const TABS: DiagTab[] = ["ping", "traceroute", "tcp", "dns"];

/** The problem key (under diag.target.problems) of a trimmed target, or null. */
export function targetProblem(target: string): "empty" | "tooLong" | "leadingDash" | "badChars" | null {
  const t = target.trim();
  if (t === "") return "empty";
  if (t.length > 253) return "tooLong";
  if (t.startsWith("-")) return "leadingDash";
  if (!/^[A-Za-z0-9.:_[\]-]+$/.test(t)) return "badChars";
  return null;
}

/** A number, or a text read as a base-10 integer, rounded and kept within the limits; else the fallback. */
export function clampNumber(value: unknown, min: number, max: number, fallback: number): number {
  let n: number;
  if (typeof value === "number") n = value;
  else if (typeof value === "string" && /^\s*[+-]?\d+\s*$/.test(value)) n = parseInt(value.trim(), 10);
  else return fallback;
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export interface DiagForm {
  target: string;
  tab: DiagTab;
  pingCount: number;
  pingContinuous: boolean;
  intervalMs: number;
  tcpPort: string;
  tcpCount: number;
  tcpContinuous: boolean;
  maxHops: number;
  notifyUp: boolean;
  notifyDown: boolean;
  stopOnUp: boolean;
}

export const DEFAULT_FORM: DiagForm = {
  target: "", tab: "ping", pingCount: 10, pingContinuous: false, intervalMs: 1000, tcpPort: "", tcpCount: 4,
  tcpContinuous: false, maxHops: 30, notifyUp: false, notifyDown: false, stopOnUp: true,
};

export const STORED_FIELDS = ["tab", "pingCount", "pingContinuous", "intervalMs", "tcpCount", "tcpContinuous", "maxHops", "stopOnUp"] as const;

/** The stored part of the form: each field taken only when valid. */
export function readStoredForm(raw: unknown): DiagForm {
  const r = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const f = { ...DEFAULT_FORM };
  if (TABS.includes(r.tab as DiagTab)) f.tab = r.tab as DiagTab;
  if ("pingCount" in r) f.pingCount = clampNumber(r.pingCount, LIMITS.pingCount.min, LIMITS.pingCount.max, LIMITS.pingCount.fallback);
  if ("tcpCount" in r) f.tcpCount = clampNumber(r.tcpCount, LIMITS.tcpCount.min, LIMITS.tcpCount.max, LIMITS.tcpCount.fallback);
  if ("maxHops" in r) f.maxHops = clampNumber(r.maxHops, LIMITS.maxHops.min, LIMITS.maxHops.max, LIMITS.maxHops.fallback);
  if ((INTERVALS as readonly unknown[]).includes(r.intervalMs)) f.intervalMs = r.intervalMs as number;
  for (const k of ["pingContinuous", "tcpContinuous", "stopOnUp"] as const) if (typeof r[k] === "boolean") f[k] = r[k] as boolean;
  return f;
}

export function storedPart(form: DiagForm): Record<string, unknown> {
  return Object.fromEntries(STORED_FIELDS.map((k) => [k, form[k]]));
}

// ---- totals ----

export interface Totals {
  sent: number;
  received: number;
  sum: number;
  min: number;
  max: number;
  last: number | null;
  jitterSum: number;
  jitterCount: number;
}

export const ZERO_TOTALS: Totals = { sent: 0, received: 0, sum: 0, min: 0, max: 0, last: null, jitterSum: 0, jitterCount: 0 };

/** One answer (a time) or one loss (null) added to the totals; jitter compares consecutive answered probes. */
export function addResult(t: Totals, rtt: number | null): Totals {
  if (rtt === null || !Number.isFinite(rtt)) return { ...t, sent: t.sent + 1 };
  const x = Math.max(0, rtt);
  const first = t.received === 0;
  return {
    sent: t.sent + 1,
    received: t.received + 1,
    sum: t.sum + x,
    min: first ? x : Math.min(t.min, x),
    max: first ? x : Math.max(t.max, x),
    last: x,
    jitterSum: t.last !== null ? t.jitterSum + Math.abs(x - t.last) : t.jitterSum,
    jitterCount: t.last !== null ? t.jitterCount + 1 : t.jitterCount,
  };
}

/** The totals rebuilt from the back end's summary, so the page's counting continues from there. */
export function totalsFromSummary(t: Totals, s: DiagSummary): Totals {
  const jitterCount = Math.max(0, s.received - 1);
  return {
    sent: s.sent,
    received: s.received,
    sum: (s.avgMs ?? 0) * s.received,
    min: s.minMs ?? 0,
    max: s.maxMs ?? 0,
    last: s.received > 0 ? t.last : null,
    jitterSum: (s.jitterMs ?? 0) * jitterCount,
    jitterCount,
  };
}

const round = (v: number, digits: number) => {
  const f = 10 ** digits;
  return Math.round(v * f) / f;
};

export function summaryOf(t: Totals): DiagSummary {
  const got = t.received > 0;
  return {
    sent: t.sent,
    received: t.received,
    lossPct: t.sent === 0 ? 0 : round(((t.sent - t.received) / t.sent) * 100, 2),
    minMs: got ? round(t.min, 3) : null,
    avgMs: got ? round(t.sum / t.received, 3) : null,
    maxMs: got ? round(t.max, 3) : null,
    jitterMs: t.jitterCount > 0 ? round(t.jitterSum / t.jitterCount, 3) : null,
  };
}

// ---- texts ----

/** Two decimals below 1, one below 100, none from 100 on; "—" for nothing. */
export function msNumber(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return translate("common.none");
  const a = Math.abs(v);
  const d = a < 1 ? 2 : a < 100 ? 1 : 0;
  return formatNumber(v, { minimumFractionDigits: d, maximumFractionDigits: d });
}

export function msText(v: number | null | undefined): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return translate("common.none");
  return translate("diag.units.ms", { value: msNumber(v) });
}

export function percentText(v: number): string {
  const whole = Number.isInteger(v);
  return translate("diag.units.percent", {
    value: formatNumber(v, { minimumFractionDigits: whole ? 0 : 1, maximumFractionDigits: whole ? 0 : 1 }),
  });
}

export function intervalText(ms: number): string {
  return ms < 1000 ? translate("diag.units.ms", { value: formatNumber(ms) }) : translate("diag.units.seconds", { value: formatNumber(Math.round(ms / 1000)) });
}

/** The target with its port; a target holding ":" (and not already bracketed) in square brackets. */
export function endpoint(target: string, port: number): string {
  return target.includes(":") && !target.startsWith("[") ? `[${target}]:${port}` : `${target}:${port}`;
}

export function tcpResultText(ok: boolean, error: string | null): string {
  if (ok) return translate("diag.tcp.open");
  if (error === "refused" || error === "timeout" || error === "unreachable" || error === "reset") return translate(`diag.tcp.errors.${error}`);
  return error ? error : translate("diag.tcp.errors.failed");
}
