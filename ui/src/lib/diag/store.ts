// The diagnostics store: the form, up to four runs at once (each fed by its own channel), the
// run shown on each tab, the DNS lookup, and the reachability of watched targets. It outlives
// the page, so checks go on while the user works elsewhere.
import { createStore } from "../store";
import { readJson, StorageKeys, writeJson } from "../storage";
import { translate } from "../../i18n/i18n";
import { describeError, type ErrorText } from "../errors";
import { toFailure } from "../ipc";
import { diagCommands, type DiagEvent, type DiagKind, type DiagRunEntry, type NotifyOptions, type Reachability, type ResolveResult } from "../commands/diag";
import type { SshHost } from "../commands/ssh";
import {
  addResult, clampNumber, DEFAULT_FORM, LIMITS, MAX_POINTS, MAX_ROWS, MAX_RUNS, readStoredForm, storedPart, targetProblem,
  totalsFromSummary, ZERO_TOTALS, type DiagForm, type DiagTab, type Totals,
} from "./rules";
import { reportFailure, reportReachability, reportWatchEnd } from "./watches";
import { appendLog, showView, workspaceStore } from "../workspace";

export type RunStatus = "starting" | "running" | "stopping" | "done" | "stopped" | "failed";

export type DiagRow =
  | { kind: "probe"; seq: number; at: number; rttMs: number | null; ttl: number | null; address: string }
  | { kind: "tcp"; seq: number; at: number; ok: boolean; rttMs: number | null; error: string | null }
  | { kind: "hop"; hop: number; address: string | null; rttMs: (number | null)[] };

export interface DiagRunView {
  key: string;
  runId: number | null;
  kind: DiagKind;
  target: string;
  port: number | null;
  count: number;
  intervalMs: number;
  maxHops: number;
  notify: NotifyOptions;
  startedAt: number;
  finishedAt: number | null;
  status: RunStatus;
  state: Reachability;
  stateAt: number | null;
  stateInitial: boolean;
  address: string | null;
  totals: Totals;
  rows: DiagRow[];
  dropped: number;
  points: (number | null)[];
  error: { kind: string; message: string } | null;
  detached: boolean;
}

export interface DnsState {
  status: "idle" | "loading" | "done" | "failed";
  target: string;
  result: ResolveResult | null;
  error: ErrorText | null;
  at: number | null;
}

export interface DiagState {
  runs: DiagRunView[];
  watched: Record<string, Reachability>;
  form: DiagForm;
  shown: Record<DiagKind, string | null>;
  dns: DnsState;
  openSeq: number;
}

export const isActive = (r: Pick<DiagRunView, "status">) => r.status === "starting" || r.status === "running" || r.status === "stopping";
export const isWatch = (r: Pick<DiagRunView, "notify">) => r.notify.onUp || r.notify.onDown;

const NO_NOTIFY: NotifyOptions = { onUp: false, onDown: false, stopOnUp: false };
const IDLE_DNS: DnsState = { status: "idle", target: "", result: null, error: null, at: null };

function initialState(): DiagState {
  return {
    runs: [], watched: {}, form: readStoredForm(readJson<unknown>(StorageKeys.diag, null)),
    shown: { ping: null, traceroute: null, tcp: null }, dns: IDLE_DNS, openSeq: 0,
  };
}

export const diagStore = createStore<DiagState>(initialState());

const RANK: Record<Reachability, number> = { unknown: 0, up: 1, down: 2 };

/** Each target's highest state among its active ping and TCP runs (down outweighs up). */
export function watchedOf(runs: DiagRunView[]): Record<string, Reachability> {
  const out: Record<string, Reachability> = {};
  for (const r of runs) {
    if (r.kind === "traceroute" || !isActive(r)) continue;
    const had = out[r.target];
    if (had === undefined || RANK[r.state] > RANK[had]) out[r.target] = r.state;
  }
  return out;
}

const sameMap = (a: Record<string, string>, b: Record<string, string>) => {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
};

/** Every change keeps only runs that are active or shown, then derives the watched targets. */
function update(fn: (s: DiagState) => Partial<DiagState>): void {
  diagStore.set((s) => {
    const next = { ...s, ...fn(s) };
    const shownKeys = new Set(Object.values(next.shown));
    const runs = next.runs.filter((r) => isActive(r) || shownKeys.has(r.key));
    const watched = watchedOf(runs);
    return { ...next, runs, watched: sameMap(watched, s.watched) ? s.watched : watched };
  });
  syncPollTimer();
}

function updateRun(key: string, fn: (r: DiagRunView) => DiagRunView): DiagRunView | null {
  const box: { run: DiagRunView | null } = { run: null };
  update((s) => ({
    runs: s.runs.map((r) => {
      if (r.key !== key) return r;
      box.run = fn(r);
      return box.run;
    }),
  }));
  return box.run;
}

export const runByKey = (key: string) => diagStore.get().runs.find((r) => r.key === key) ?? null;
export const activeRuns = () => diagStore.get().runs.filter(isActive);
export const canStartDiagRun = () => activeRuns().length < MAX_RUNS;

export function hostOf(target: string): SshHost | undefined {
  return workspaceStore.get().hosts?.hosts.find((h) => h.alias === target);
}

// ---- the form ----

export function setDiagForm(changes: Partial<DiagForm>): void {
  update((s) => ({ form: { ...s.form, ...changes } }));
  writeJson(StorageKeys.diag, storedPart(diagStore.get().form));
}

/** The target box: every edit sets the form's target, which is never stored. */
export function setDiagTarget(target: string): void {
  update((s) => ({ form: { ...s.form, target } }));
}

// ---- runs ----

const channels = new Map<string, { close(): void }>();

function newKey(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `d-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export interface StartOverrides {
  target?: string;
  count?: number;
  intervalMs?: number;
  notify?: NotifyOptions;
}

/** Starts a run of a kind from the form (or the overrides); its key, or null when the target is refused. */
export function startDiagRun(kind: DiagKind, overrides: StartOverrides = {}): string | null {
  const { form } = diagStore.get();
  const target = (overrides.target ?? form.target).trim();
  if (targetProblem(target) !== null) return null;
  const notify: NotifyOptions = kind === "traceroute" ? NO_NOTIFY
    : overrides.notify ?? { onUp: form.notifyUp, onDown: form.notifyDown, stopOnUp: form.notifyUp && form.stopOnUp };
  const intervalMs = overrides.intervalMs ?? form.intervalMs;
  const formPort = kind === "tcp" && form.tcpPort.trim() !== ""
    ? clampNumber(form.tcpPort, LIMITS.port.min, LIMITS.port.max, LIMITS.port.fallback) : null;
  const count = kind === "traceroute" ? 0 : overrides.count
    ?? (kind === "ping" ? (form.pingContinuous || notify.onUp ? 0 : form.pingCount) : (form.tcpContinuous || notify.onUp ? 0 : form.tcpCount));
  const key = newKey();
  const run: DiagRunView = {
    key, runId: null, kind, target, port: kind === "tcp" ? formPort ?? hostOf(target)?.port ?? 22 : null, count, intervalMs,
    maxHops: form.maxHops, notify, startedAt: Date.now(), finishedAt: null, status: "starting", state: "unknown", stateAt: null,
    stateInitial: false, address: null, totals: ZERO_TOTALS, rows: [], dropped: 0, points: [], error: null, detached: false,
  };
  update((s) => ({ runs: [...s.runs, run], shown: { ...s.shown, [kind]: key } }));
  if (isWatch(run)) {
    appendLog({ level: "info", alias: target, message: translate("diag.log.watchStarted", { kind: translate(`diag.kinds.${kind}`) }) });
  }
  const onEvent = (event: DiagEvent) => applyEvent(key, event);
  const call = kind === "ping" ? diagCommands.ping({ target, count, intervalMs, notify }, onEvent)
    : kind === "tcp" ? diagCommands.tcp({ target, ...(formPort !== null ? { port: formPort } : {}), count, intervalMs, notify }, onEvent)
      : diagCommands.traceroute({ target, maxHops: form.maxHops }, onEvent);
  channels.set(key, call.channel);
  call.result.then(
    (runId) => {
      const now = runByKey(key);
      if (!now) {
        diagCommands.cancel(runId).catch(() => {});
        return;
      }
      updateRun(key, (r) => ({ ...r, runId }));
      if (now.status === "stopping") diagCommands.cancel(runId).catch(() => {});
      if (kind === "tcp" && formPort === null) {
        diagCommands.runs().then((list) => {
          const port = list.find((e) => e.runId === runId)?.port;
          if (typeof port === "number") updateRun(key, (r) => ({ ...r, port }));
        }, () => {});
      }
    },
    (error) => {
      const failure = toFailure(error);
      const record = typeof failure === "string" ? { kind: "other", message: failure } : { kind: failure.kind, message: failure.message };
      const failed = updateRun(key, (r) => ({ ...r, status: "failed", error: record, finishedAt: Date.now() }));
      channels.get(key)?.close();
      channels.delete(key);
      if (failed) reportFailure(failed, record);
    },
  );
  return key;
}

function appendRow(r: DiagRunView, row: DiagRow): Pick<DiagRunView, "rows" | "dropped"> {
  const rows = [...r.rows, row];
  const over = Math.max(0, rows.length - MAX_ROWS);
  return { rows: over > 0 ? rows.slice(over) : rows, dropped: r.dropped + over };
}

const appendPoint = (points: (number | null)[], p: number | null) => [...points, p].slice(-MAX_POINTS);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** One channel message applied to its run; messages of a run no longer in the store are ignored. */
export function applyEvent(key: string, ev: DiagEvent): void {
  const before = runByKey(key);
  if (!before || !ev || typeof ev !== "object") return;
  const wake = (r: DiagRunView): DiagRunView => (ev.type !== "error" && ev.type !== "done" && r.status === "starting" ? { ...r, status: "running" } : r);
  const after = updateRun(key, (r0) => {
    const r = wake(r0);
    switch (ev.type) {
      case "probe": {
        const rtt = num(ev.rttMs);
        return {
          ...r, address: ev.address ? ev.address : r.address, totals: addResult(r.totals, rtt), points: appendPoint(r.points, rtt),
          ...appendRow(r, { kind: "probe", seq: ev.seq, at: Date.now(), rttMs: rtt, ttl: num(ev.ttl), address: ev.address }),
        };
      }
      case "tcp": {
        const rtt = ev.ok ? num(ev.rttMs) : null;
        return {
          ...r, totals: addResult(r.totals, rtt), points: appendPoint(r.points, rtt),
          ...appendRow(r, { kind: "tcp", seq: ev.seq, at: Date.now(), ok: ev.ok === true, rttMs: rtt, error: ev.error ?? null }),
        };
      }
      case "hop": {
        const hop: DiagRow = { kind: "hop", hop: ev.hop, address: ev.address ?? null, rttMs: Array.isArray(ev.rttMs) ? ev.rttMs.map(num) : [] };
        const order = (x: DiagRow) => (x.kind === "hop" ? x.hop : 0);
        const rows = [...r.rows.filter((x) => !(x.kind === "hop" && x.hop === ev.hop)), hop].sort((a, b) => order(a) - order(b)).slice(-MAX_ROWS);
        return { ...r, rows, address: ev.address ?? r.address };
      }
      case "summary":
        return { ...r, totals: totalsFromSummary(r.totals, ev.summary) };
      case "state":
        return { ...r, state: ev.state, stateAt: ev.at, stateInitial: ev.initial === true };
      case "error":
        return { ...r, error: { kind: ev.kind, message: ev.message } };
      case "done":
        return {
          ...r,
          status: r.error ? "failed" : r.status === "stopping" ? "stopped" : "done",
          totals: r.kind === "traceroute" || !ev.summary ? r.totals : totalsFromSummary(r.totals, ev.summary),
          finishedAt: Date.now(),
        };
      default:
        return r;
    }
  });
  if (!after) return;
  if (ev.type === "state") reportReachability(after, ev.initial === true);
  else if (ev.type === "error") reportFailure(after, { kind: ev.kind, message: ev.message });
  else if (ev.type === "done") {
    channels.get(key)?.close();
    channels.delete(key);
    reportWatchEnd(after);
  }
}

export function stopDiagRun(key: string): void {
  const run = runByKey(key);
  if (!run || !isActive(run)) return;
  updateRun(key, (r) => ({ ...r, status: "stopping" }));
  if (run.runId !== null) {
    diagCommands.cancel(run.runId).catch(() => {});
    if (run.detached) void pollRuns();
  }
}

export function dismissDiagRun(key: string): void {
  update((s) => ({
    shown: Object.fromEntries(Object.entries(s.shown).map(([k, v]) => [k, v === key ? null : v])) as DiagState["shown"],
  }));
}

export function showDiagRun(key: string): void {
  const run = runByKey(key);
  if (!run) return;
  update((s) => ({ shown: { ...s.shown, [run.kind]: key }, form: { ...s.form, tab: run.kind, target: run.target } }));
}

// ---- DNS ----

let lookup = 0;

export async function resolveTarget(target: string = diagStore.get().form.target): Promise<void> {
  const t = target.trim();
  if (targetProblem(t) !== null) return;
  const mine = ++lookup;
  update(() => ({ dns: { status: "loading", target: t, result: null, error: null, at: null } }));
  try {
    const result = await diagCommands.resolve(t);
    if (mine === lookup) update(() => ({ dns: { status: "done", target: t, result, error: null, at: Date.now() } }));
  } catch (error) {
    if (mine === lookup) update(() => ({ dns: { status: "failed", target: t, result: null, error: describeError(toFailure(error)), at: Date.now() } }));
  }
}

// ---- opening the page ----

export interface OpenRequest {
  runKey?: string;
  target?: string;
  tab?: DiagTab;
  start?: boolean;
}

export function openDiagnostics(req: OpenRequest = {}): void {
  const run = req.runKey ? runByKey(req.runKey) : null;
  update((s) => {
    const form = { ...s.form };
    if (run) {
      form.target = run.target;
      form.tab = run.kind;
    } else {
      if (req.target !== undefined) form.target = req.target;
      if (req.tab !== undefined) form.tab = req.tab;
    }
    if (req.start && req.target !== undefined) {
      form.notifyUp = false;
      form.notifyDown = false;
    }
    return { openSeq: s.openSeq + 1, form, shown: run ? { ...s.shown, [run.kind]: run.key } : s.shown };
  });
  showView("connections");
  if (!req.start) return;
  const tab = diagStore.get().form.tab;
  if (tab === "dns") void resolveTarget();
  else if (canStartDiagRun()) startDiagRun(tab);
}

/** The active ping run of an alias that waits for it to answer. */
export function findWaitRun(runs: DiagRunView[], alias: string): DiagRunView | null {
  return runs.find((r) => r.kind === "ping" && isActive(r) && r.target === alias && r.notify.onUp) ?? null;
}

// ---- runs from before a reload ----

let pollTimer: ReturnType<typeof setInterval> | null = null;
export const POLL_RUNS_MS = 3000;

function detachedRun(e: DiagRunEntry): DiagRunView {
  return {
    key: newKey(), runId: e.runId, kind: e.kind, target: e.target, port: e.port, count: 0, intervalMs: 1000,
    maxHops: DEFAULT_FORM.maxHops, notify: e.notify ?? NO_NOTIFY, startedAt: e.startedAt, finishedAt: null, status: "running",
    state: e.state, stateAt: null, stateInitial: false, address: null, totals: { ...ZERO_TOTALS, sent: e.sent, received: e.received },
    rows: [], dropped: 0, points: [], error: null, detached: true,
  };
}

export function reconcileRuns(list: DiagRunEntry[], adopt: boolean): void {
  const byId = new Map(list.map((e) => [e.runId, e]));
  update((s) => {
    const runs = s.runs.map((r) => {
      if (!r.detached || !isActive(r) || r.runId === null) return r;
      const e = byId.get(r.runId);
      if (!e) return { ...r, status: (r.status === "stopping" ? "stopped" : "done") as RunStatus, finishedAt: Date.now() };
      if (e.state === r.state && e.sent === r.totals.sent && e.received === r.totals.received) return r;
      return {
        ...r, state: e.state, stateAt: e.state !== r.state ? Date.now() : r.stateAt,
        totals: { ...r.totals, sent: e.sent, received: e.received },
      };
    });
    if (adopt) {
      const known = new Set(s.runs.map((r) => r.runId));
      for (const e of list) if (!known.has(e.runId)) runs.push(detachedRun(e));
    }
    return { runs };
  });
}

function syncPollTimer(): void {
  const any = diagStore.get().runs.some((r) => r.detached && isActive(r));
  if (any && pollTimer === null) pollTimer = setInterval(() => { void pollRuns(); }, POLL_RUNS_MS);
  else if (!any && pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
}

async function pollRuns(): Promise<void> {
  try {
    reconcileRuns(await diagCommands.runs(), false);
  } catch {
    // the detached runs keep their counters until a later poll succeeds
  }
}

export async function adoptRunsAtStart(): Promise<void> {
  try {
    reconcileRuns(await diagCommands.runs(), true);
  } catch {
    // nothing to adopt
  }
}

export function resetDiagForTests(): void {
  if (pollTimer !== null) clearInterval(pollTimer);
  pollTimer = null;
  channels.clear();
  lookup = 0;
  diagStore.set(initialState());
}
