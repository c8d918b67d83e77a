import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send } from "./fakeShell";
import { setLanguagePreference } from "../src/i18n/i18n";
import {
  addResult, clampNumber, msNumber, msText, percentText, readStoredForm, summaryOf, targetProblem, totalsFromSummary, ZERO_TOTALS,
} from "../src/lib/diag/rules";
import { chartGeometry, chartScale, niceCeil } from "../src/lib/diag/chart";
import {
  applyEvent, diagStore, openDiagnostics, reconcileRuns, resetDiagForTests, resolveTarget, setDiagForm, startDiagRun, stopDiagRun,
  watchedOf, type DiagRunView,
} from "../src/lib/diag/store";
import { reachabilityTexts, waitUntilAvailable } from "../src/lib/diag/watches";
import { buildReport, runLabel } from "../src/lib/diag/report";
import { resetWorkspaceForTests, workspaceStore } from "../src/lib/workspace";
import { toastStore } from "../src/lib/toasts";
import type { SshHost } from "../src/lib/commands/ssh";

beforeAll(() => setLanguagePreference("en"));

describe("form rules", () => {
  it.each([
    ["", "empty"],
    ["   ", "empty"],
    ["a".repeat(254), "tooLong"],
    ["a".repeat(253), null],
    ["-c", "leadingDash"],
    ["two words", "badChars"],
    ["fe80::1%eth0", "badChars"],
    ["[2001:db8::1]", null],
    [" my-host_1.example ", null],
  ])("target %j: %s", (target, want) => {
    expect(targetProblem(target)).toBe(want);
  });

  it.each([
    [0, 1], [20000, 10000], ["  42 ", 42], [7.6, 8], ["4x", 10], [Number.NaN, 10], [null, 10],
  ])("clamps %j to %d", (value, want) => {
    expect(clampNumber(value, 1, 10000, 10)).toBe(want);
  });

  it("reads the stored form field by field; the target, port and notify switches are never stored", () => {
    const f = readStoredForm({ tab: "tcp", pingCount: 0, tcpCount: 20000, intervalMs: 300, maxHops: "12", stopOnUp: "yes", target: "x", notifyUp: true });
    expect([f.tab, f.pingCount, f.tcpCount, f.intervalMs, f.maxHops, f.stopOnUp, f.target, f.notifyUp]).toEqual(["tcp", 1, 10000, 1000, 12, true, "", false]);
    expect(readStoredForm("garbage").tab).toBe("ping");
  });
});

describe("totals", () => {
  it("answers 10, 20, a loss and 40 give min 10, max 40, avg 23.333, jitter 15 and 25 % loss", () => {
    const t = [10, 20, null, 40].reduce(addResult, ZERO_TOTALS);
    expect(summaryOf(t)).toEqual({ sent: 4, received: 3, lossPct: 25, minMs: 10, avgMs: 23.333, maxMs: 40, jitterMs: 15 });
  });

  it("nothing received gives no times; a negative time counts as 0", () => {
    expect(summaryOf([null, null].reduce(addResult, ZERO_TOTALS))).toEqual({ sent: 2, received: 0, lossPct: 100, minMs: null, avgMs: null, maxMs: null, jitterMs: null });
    expect(summaryOf(addResult(ZERO_TOTALS, -3)).minMs).toBe(0);
  });

  it("a back-end summary replaces the totals and later answers continue from it", () => {
    const from = totalsFromSummary(addResult(ZERO_TOTALS, 5), { sent: 10, received: 9, lossPct: 10, minMs: 1, avgMs: 2, maxMs: 4, jitterMs: 0.5 });
    expect(from).toMatchObject({ sent: 10, received: 9, sum: 18, jitterCount: 8, jitterSum: 4, last: 5 });
    expect(summaryOf(addResult(from, 7))).toMatchObject({ sent: 11, received: 10, avgMs: 2.5, maxMs: 7, jitterMs: 0.667 });
  });
});

describe("texts", () => {
  it.each([[0.42, "0.42"], [12.34, "12.3"], [145.6, "146"], [null, "—"], [Number.POSITIVE_INFINITY, "—"]])("%s ms reads %s", (v, want) => {
    expect(msNumber(v)).toBe(want);
  });
  it("writes units and percentages", () => {
    expect([msText(12.34), percentText(33.33), percentText(50), percentText(0)]).toEqual(["12.3 ms", "33.3%", "50%", "0%"]);
  });
});

describe("latency chart", () => {
  it.each([[80, 100], [87, 150], [8, 10], [0.5, 1], [1000, 1500], [0.87, 1.5]])("largest %d ms gives the scale %d", (max, scale) => {
    expect(chartScale([max, null])).toBe(scale);
  });
  it("without answers the scale is 1", () => {
    expect(chartScale([null])).toBe(1);
    expect(niceCeil(Number.NaN)).toBe(1);
  });

  it("draws 5 points at the right end of 40 slots, a loss splits the line, a lone answer is a dot", () => {
    const g = chartGeometry([10, 20, null, 40, null], 390);
    expect(g.scale).toBe(50);
    expect(g.lines).toEqual([{ line: "M350,90 L360,70", area: "M350,90 L360,70 L360,110 L350,110 Z" }]);
    expect(g.dots).toEqual([{ x: 380, y: 30 }]);
    expect(g.losses).toEqual([370, 390]);
  });

  it("400 points keep the newest 300 and fill the width", () => {
    const g = chartGeometry(Array.from({ length: 400 }, (_, i) => (i === 100 ? 99 : 1)), 299);
    expect(g.scale).toBe(150);
    expect(g.lines[0].line.startsWith("M0,44 L1,109.33 ")).toBe(true);
    expect(g.lines[0].line.endsWith(" L299,109.33")).toBe(true);
  });
});

const host = (alias: string, extra: Partial<SshHost> = {}): SshHost => ({
  alias, hostname: "10.0.0.1", port: 22, user: null, identityFiles: [], identitiesOnly: false, proxyJump: null, proxyCommand: null,
  serverAliveInterval: null, serverAliveCountMax: null, ...extra,
});

describe("runs in the store", () => {
  beforeEach(() => {
    localStorage.clear();
    resetWorkspaceForTests();
    resetDiagForTests();
    toastStore.set({ toasts: [] });
    workspaceStore.set({ hosts: { configPath: "", warnings: [], hosts: [host("web1", { port: 2222 })] } });
  });
  afterEach(() => { delete window.webkit; });

  it("a TCP check of an alias without a port shows its SSH port, sends none, and takes the port the back end tested", async () => {
    fakeShell({ diag_tcp: () => 7, diag_runs: () => [{ runId: 7, kind: "tcp", target: "web1", port: 2200, startedAt: 0, state: "unknown", notify: { onUp: false, onDown: false, stopOnUp: false }, sent: 0, received: 0 }] });
    const key = startDiagRun("tcp", { target: "web1" })!;
    expect(diagStore.get().runs[0].port).toBe(2222);
    await flush();
    await flush();
    expect("port" in calls[0].args).toBe(false);
    expect(diagStore.get().runs[0]).toMatchObject({ key, runId: 7, port: 2200 });
  });

  it("Stop before the start answered cancels as soon as the run id arrives", async () => {
    const answer = deferred<number>();
    fakeShell({ diag_ping: () => answer.promise, diag_cancel: () => null });
    const key = startDiagRun("ping", { target: "10.0.0.9" })!;
    stopDiagRun(key);
    expect(calls.filter((c) => c.cmd === "diag_cancel")).toHaveLength(0);
    answer.resolve(0);
    await flush();
    await flush();
    expect(calls.find((c) => c.cmd === "diag_cancel")?.args).toEqual({ runId: 0 });
  });

  it("applies probes, keeps the previous address for an empty one, and ends stopped after a stop", async () => {
    fakeShell({ diag_ping: () => 1, diag_cancel: () => null });
    const key = startDiagRun("ping", { target: "web1" })!;
    const ch = channelOf(calls[0], "onEvent");
    send(ch, { type: "probe", seq: 1, rttMs: 1.5, ttl: 64, address: "10.0.0.1" });
    send(ch, { type: "probe", seq: 2, rttMs: null, ttl: null, address: "" });
    let run = diagStore.get().runs[0];
    expect([run.status, run.address, run.points, run.totals.sent]).toEqual(["running", "10.0.0.1", [1.5, null], 2]);
    await flush();
    stopDiagRun(key);
    send(ch, { type: "done", summary: { sent: 2, received: 1, lossPct: 50, minMs: 1.5, avgMs: 1.5, maxMs: 1.5, jitterMs: null } });
    run = diagStore.get().runs[0];
    expect([run.status, run.finishedAt !== null]).toEqual(["stopped", true]);
    send(ch, { type: "probe", seq: 3, rttMs: 1, ttl: 1, address: "x" });
    expect(diagStore.get().runs[0].rows).toHaveLength(2);
  });

  it("keeps the newest 500 rows and counts the dropped ones; hops replace their own row", () => {
    fakeShell({ diag_ping: () => new Promise(() => {}), diag_traceroute: () => new Promise(() => {}) });
    const key = startDiagRun("ping", { target: "x" })!;
    for (let i = 1; i <= 512; i++) applyEvent(key, { type: "probe", seq: i, rttMs: 1, ttl: 1, address: "a" });
    const run = diagStore.get().runs[0];
    expect([run.rows.length, run.dropped, run.points.length]).toEqual([500, 12, 300]);
    expect(buildReport(run).split("\n")[2]).toBe("Earlier rows not kept: 12 (the last 500 are)");
    const trace = startDiagRun("traceroute", { target: "x" })!;
    applyEvent(trace, { type: "hop", hop: 2, address: "b", rttMs: [1] });
    applyEvent(trace, { type: "hop", hop: 1, address: null, rttMs: [null, null, null] });
    applyEvent(trace, { type: "hop", hop: 2, address: "c", rttMs: [10.1, null, 11.5] });
    const t = diagStore.get().runs.find((r) => r.key === trace)!;
    expect(t.rows.map((r) => (r.kind === "hop" ? r.hop : -1))).toEqual([1, 2]);
    expect(t.address).toBe("c");
    expect(buildReport(t).split("\n").slice(3, 5)).toEqual(["1  *  *  *  *", "2  c  10.1  *  11.5"]);
  });

  it("a finished run leaves the store when another run of its kind is started; an active one stays", () => {
    fakeShell({ diag_ping: () => new Promise(() => {}) });
    const first = startDiagRun("ping", { target: "a" })!;
    applyEvent(first, { type: "done", summary: { sent: 0, received: 0, lossPct: 0, minMs: null, avgMs: null, maxMs: null, jitterMs: null } });
    const second = startDiagRun("ping", { target: "b" })!;
    expect(diagStore.get().runs.map((r) => r.key)).toEqual([second]);
    startDiagRun("ping", { target: "c" });
    expect(diagStore.get().runs.map((r) => r.target)).toEqual(["b", "c"]);
  });

  it("a watch that comes up again shows a success toast with Connect for an alias; the first verdict only logs", () => {
    fakeShell({ diag_ping: () => new Promise(() => {}) });
    setDiagForm({ notifyUp: true });
    const key = startDiagRun("ping", { target: "web1" })!;
    expect(diagStore.get().runs[0].count).toBe(0);
    applyEvent(key, { type: "state", state: "down", initial: true, at: 1 });
    expect(toastStore.get().toasts).toHaveLength(0);
    applyEvent(key, { type: "probe", seq: 9, rttMs: 1, ttl: 1, address: "10.0.0.1" });
    applyEvent(key, { type: "state", state: "up", initial: false, at: 2 });
    const toast = toastStore.get().toasts[0];
    expect([toast.tone, toast.text, toast.actions?.map((a) => a.label)]).toEqual(["success", "web1 (10.0.0.1) is answering ping again", ["Connect", "Open diagnostics"]]);
    expect(workspaceStore.get().log.map((e) => e.message)).toEqual(["Availability watch started (ping)", "Does not answer ping", "Answering ping again"]);
  });

  it("four active runs refuse a wait with the limit toast", () => {
    fakeShell({ diag_ping: () => new Promise(() => {}) });
    for (const t of ["a", "b", "c", "d"]) startDiagRun("ping", { target: t });
    waitUntilAvailable("web1");
    expect(diagStore.get().runs).toHaveLength(4);
    expect(toastStore.get().toasts[0].text).toBe("4 checks are already running — stop one to start another.");
  });

  it("the watched map takes the worst state of a target's active runs", () => {
    const r = (target: string, state: "up" | "down" | "unknown", status: DiagRunView["status"] = "running") => ({ target, state, status, kind: "ping" }) as DiagRunView;
    expect(watchedOf([r("a", "up"), r("a", "down"), r("b", "unknown"), r("c", "down", "done")])).toEqual({ a: "down", b: "unknown" });
  });

  it("TCP notices name the SSH port, another port, and an IPv6 target in brackets", () => {
    const run = (target: string, port: number, state: "up" | "down") => ({ kind: "tcp", target, port, state, address: null }) as DiagRunView;
    expect(reachabilityTexts(run("web1", 2222, "up"), false).toast).toBe("SSH port web1:2222 is open again");
    expect(reachabilityTexts(run("web1", 8080, "up"), false).toast).toBe("Port web1:8080 is open again");
    expect(reachabilityTexts(run("fe80::1", 443, "down"), false).toast).toBe("Port [fe80::1]:443 stopped responding");
    expect(reachabilityTexts(run("web1", 2222, "down"), true)).toEqual({ toast: null, log: "Port 2222 does not respond" });
    expect(runLabel(run("fe80::1", 22, "up"))).toBe("[fe80::1]:22");
  });

  it("only the newer of two quick lookups is shown", async () => {
    const first = deferred<unknown>();
    fakeShell({ diag_resolve: ({ args }) => (args.target === "a" ? first.promise : { target: "b", host: "b", port: 22, addresses: ["::1"] }) });
    const a = resolveTarget("a");
    await resolveTarget("b");
    first.resolve({ target: "a", host: "a", port: 22, addresses: ["1.1.1.1"] });
    await a;
    expect(diagStore.get().dns).toMatchObject({ status: "done", target: "b" });
  });

  it("opening the page from a host menu starts a ping with the notify switches off", () => {
    fakeShell({ diag_ping: () => new Promise(() => {}) });
    setDiagForm({ notifyDown: true, tab: "tcp" });
    const seq = diagStore.get().openSeq;
    openDiagnostics({ target: "web1", tab: "ping", start: true });
    const s = diagStore.get();
    expect([s.openSeq, s.form.tab, s.form.notifyDown, s.runs[0].kind, s.runs[0].notify.onDown]).toEqual([seq + 1, "ping", false, "ping", false]);
    expect(JSON.parse(localStorage.getItem("tessivar:diag")!).tab).toBe("tcp");
  });

  it("adopts runs from before a reload and ends them once the back end no longer lists them", () => {
    const entry = { runId: 5, kind: "ping" as const, target: "web1", port: null, startedAt: 1, state: "up" as const, notify: { onUp: false, onDown: true, stopOnUp: false }, sent: 3, received: 3 };
    reconcileRuns([entry], true);
    expect(diagStore.get().runs[0]).toMatchObject({ detached: true, status: "running", totals: { sent: 3, received: 3 } });
    reconcileRuns([{ ...entry, sent: 6, received: 5, state: "down" }], false);
    expect(diagStore.get().runs[0]).toMatchObject({ state: "down", totals: { sent: 6, received: 5 } });
    expect(diagStore.get().watched).toEqual({ web1: "down" });
    reconcileRuns([], false);
    expect(diagStore.get().runs).toEqual([]);
  });
});
