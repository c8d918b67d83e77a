import { AlertCircle, Check, CheckCircle2, Copy, Loader2, Square, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatNumber, formatTimeSeconds, useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { describeError } from "../../lib/errors";
import { useCopyText } from "../../lib/external";
import { dismissDiagRun, isActive, isWatch, stopDiagRun, type DiagRow, type DiagRunView } from "../../lib/diag/store";
import { MAX_ROWS, msNumber, msText, percentText, summaryOf, tcpResultText } from "../../lib/diag/rules";
import { buildReport, hopTimes, runLabel } from "../../lib/diag/report";
import { Button } from "../../components/ui";
import { LatencyChart } from "./LatencyChart";

const STATUS_LOOK: Record<DiagRunView["status"], string> = {
  starting: "bg-hover text-muted", running: "bg-accent-soft text-accent-text", stopping: "bg-hover text-muted",
  done: "bg-green-500/15 text-ok", stopped: "bg-hover text-muted", failed: "bg-red-500/15 text-danger",
};
const STATE_DOT = { unknown: "bg-muted animate-pulse", up: "bg-green-500", down: "bg-danger" } as const;
const STATE_TEXT = { unknown: "text-muted", up: "text-ok", down: "text-danger" } as const;

/** The width of the section itself decides its layout. */
function useWide(rem: number): [React.RefObject<HTMLElement | null>, boolean] {
  const ref = useRef<HTMLElement | null>(null);
  const [wide, setWide] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const px = rem * parseFloat(getComputedStyle(document.documentElement).fontSize || "16");
    const check = () => setWide(el.clientWidth >= px);
    check();
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, [rem]);
  return [ref, wide];
}

export function RunView({ run }: { run: DiagRunView }) {
  const t = useT();
  const rich = useRichT();
  const [ref, wide] = useWide(50);
  const { copied, failure, copyText } = useCopyText();
  const active = isActive(run);
  const label = runLabel(run);
  const doneWaiting = run.status === "done" && run.notify.onUp && run.notify.stopOnUp && run.state === "up";

  return (
    <section ref={ref} aria-label={t("diag.run.label")} className="space-y-4" data-testid="diag-run" data-kind={run.kind} data-status={run.status}>
      <div className="flex flex-wrap items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 items-center gap-2">
            <h3 className="min-w-0 truncate text-base font-semibold">
              {rich(`diag.run.title.${run.kind}`, { target: <span className="font-mono" data-selectable data-testid="diag-run-label">{label}</span> })}
            </h3>
            <span className={`inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-medium ${STATUS_LOOK[run.status]}`} data-testid="diag-run-status">
              {run.status === "running" && <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-current" />}
              {t(`diag.run.status.${run.status}`)}
            </span>
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-x-1 text-xs text-muted">
            <span>{t("diag.run.started", { time: formatTimeSeconds(run.startedAt) })}</span>
            {run.kind !== "traceroute" && <span>· {run.count === 0 ? t("diag.run.continuous") : t("diag.run.progress", { done: run.totals.sent, count: run.count })}</span>}
            {run.kind !== "traceroute" && isWatch(run) && (
              <span className={`flex items-center gap-1 ${STATE_TEXT[run.state]}`}>· <span className={`h-1.5 w-1.5 rounded-full ${STATE_DOT[run.state]}`} />
                {t("diag.run.stateLine", { state: t(`diag.run.state.${run.state}`) })}</span>
            )}
          </div>
        </div>
        <Button small variant="ghost" disabled={run.rows.length === 0 && !run.error} title={t("diag.actions.copy")} data-testid="diag-copy"
          aria-label={copied === "report" ? t("diag.actions.copied") : t("diag.actions.copy")} onClick={() => void copyText("report", buildReport(run))}>
          {copied === "report" ? <Check size={13} /> : <Copy size={13} />}
          {wide && (copied === "report" ? t("diag.actions.copied") : t("diag.actions.copy"))}
        </Button>
        {active ? (
          <Button small variant="solid" className="!bg-danger-solid" disabled={run.status === "stopping"} onClick={() => stopDiagRun(run.key)} data-testid="diag-run-stop">
            {run.status === "stopping" ? <><Loader2 size={13} className="animate-spin" />{t("diag.actions.stopping")}</> : <><Square size={13} />{t("diag.actions.stop")}</>}
          </Button>
        ) : (
          <button type="button" aria-label={t("diag.actions.dismiss")} title={t("diag.actions.dismiss")} onClick={() => dismissDiagRun(run.key)}
            data-testid="diag-dismiss" className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg"><X size={15} /></button>
        )}
      </div>

      {failure && <div role="alert" className="text-xs text-danger">{failure}</div>}
      {doneWaiting && (
        <div className="flex items-center gap-2 rounded-lg bg-green-500/10 p-2 text-sm text-ok" data-testid="diag-wait-over">
          <CheckCircle2 size={15} />{t(run.stateInitial ? "diag.run.alreadyUp" : "diag.run.waitOver")}
        </div>
      )}
      {run.error && (
        <div role="alert" className="flex gap-2 rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-danger" data-testid="diag-run-error">
          <AlertCircle size={15} className="mt-0.5 shrink-0" />
          <div className="min-w-0">
            <div>{describeError(run.error).text}</div>
            <div className="mt-0.5 break-all font-mono text-xs" data-selectable>{run.error.message}</div>
          </div>
        </div>
      )}
      {run.detached && <div className="rounded-lg bg-hover p-2 text-xs text-muted">{t("diag.run.detached")}</div>}

      <Tiles run={run} wide={wide} />
      {run.kind !== "traceroute" && !run.detached && <LatencyChart points={run.points} />}
      {!run.detached && <AnswersTable run={run} />}
    </section>
  );
}

function Tile({ label, value, sub, tone, testId }: { label: string; value: React.ReactNode; sub?: string; tone?: string; testId?: string }) {
  return (
    <div className="rounded-xl border border-line bg-card p-3" data-testid={testId}>
      <div className="text-xs text-muted">{label}</div>
      <div className={`mt-1 truncate font-mono text-lg ${tone ?? ""}`} data-testid={testId && `${testId}-value`}>{value}</div>
      {sub && <div className="mt-0.5 text-xs text-muted">{sub}</div>}
    </div>
  );
}

function Tiles({ run, wide }: { run: DiagRunView; wide: boolean }) {
  const t = useT();
  if (run.kind === "traceroute") {
    const hops = run.rows.filter((r): r is Extract<DiagRow, { kind: "hop" }> => r.kind === "hop");
    const answered = hops.filter((h) => h.address !== null);
    const last = answered.length > 0 ? answered[answered.length - 1] : null;
    const times = last ? last.rttMs.filter((x): x is number => x !== null) : [];
    return (
      <div role="group" aria-label={t("diag.tiles.label")} className="grid gap-2 [grid-template-columns:repeat(auto-fit,minmax(12rem,1fr))]">
        <Tile label={t("diag.tiles.hops")} value={formatNumber(hops.length)} sub={t("diag.tiles.answered", { count: answered.length })} testId="diag-tile-hops" />
        <Tile label={t("diag.tiles.lastHop")} value={last?.address ?? t("common.none")} testId="diag-tile-last-hop" />
        <Tile label={t("diag.tiles.lastRtt")} value={times.length ? msText(times.reduce((a, b) => a + b, 0) / times.length) : t("common.none")} />
      </div>
    );
  }
  const s = summaryOf(run.totals);
  const loss = s.lossPct ?? 0;
  const lossTone = s.sent === 0 || loss === 0 ? "" : loss >= 100 ? "text-danger" : "text-warn";
  const tcp = run.kind === "tcp";
  return (
    <div role="group" aria-label={t("diag.tiles.label")} className="grid gap-2"
      style={{ gridTemplateColumns: wide ? "1fr 1fr 1.8fr 1fr" : "1fr 1fr" }}>
      <Tile label={t(tcp ? "diag.tiles.attempts" : "diag.tiles.sent")} value={formatNumber(s.sent)} testId="diag-tile-sent"
        sub={t(tcp ? "diag.tiles.open" : "diag.tiles.received", { count: s.received })} />
      <Tile label={t("diag.tiles.loss")} value={percentText(loss)} tone={lossTone} testId="diag-tile-loss" />
      <Tile label={t("diag.tiles.minAvgMax")} testId="diag-tile-rtt" value={<>
        {msNumber(s.minMs)}<span className="text-muted"> / </span>{msNumber(s.avgMs)}<span className="text-muted"> / </span>{msNumber(s.maxMs)}
        {s.avgMs !== null && <span className="ml-1 text-xs text-muted">{t("diag.units.msShort")}</span>}
      </>} />
      <Tile label={t("diag.tiles.jitter")} value={msText(s.jitterMs)} />
    </div>
  );
}

function Bar({ value, max }: { value: number; max: number }) {
  const pct = Math.min(100, Math.max(2, (value / Math.max(1, max)) * 100));
  return <span className="block h-1 rounded bg-accent/60" style={{ width: `${pct}%` }} />;
}

function AnswersTable({ run }: { run: DiagRunView }) {
  const t = useT();
  const all = run.rows.flatMap((r) => (r.kind === "hop" ? r.rttMs : [r.rttMs])).filter((x): x is number => x !== null);
  const max = all.length ? Math.max(...all) : 1;
  const rows = run.kind === "traceroute" ? run.rows : [...run.rows].reverse();
  const head = run.kind === "traceroute" ? ["hop", "address", "rtt"] : run.kind === "tcp" ? ["seq", "time", "result", "rtt"] : ["seq", "time", "address", "rtt", "ttl"];
  const timeCell = (v: number | null) => (v === null ? t("common.none") : (
    <div className="min-w-[6rem]"><div>{msText(v)}</div><Bar value={v} max={max} /></div>
  ));
  return (
    <section className="rounded-xl border border-line bg-card" data-testid="diag-table">
      <h4 className="border-b border-line px-4 py-2 text-sm font-semibold">{t("diag.table.label")}</h4>
      {run.dropped > 0 && run.kind !== "traceroute" && (
        <div className="border-b border-line px-4 py-1.5 text-xs text-muted">{t("diag.table.truncated", { limit: MAX_ROWS })}</div>
      )}
      {rows.length === 0 ? (
        <div className="px-4 py-6 text-center text-sm text-muted">{isActive(run) ? t("diag.table.waiting") : t("common.none")}</div>
      ) : (
        <div className="max-h-96 overflow-y-auto">
          <table className="w-full font-mono text-xs" data-selectable>
            <thead className="sticky top-0 bg-card text-left text-muted">
              <tr>{head.map((h) => <th key={h} className="px-4 py-1.5 font-medium">{t(`diag.table.${h}`)}</th>)}</tr>
            </thead>
            <tbody>
              {rows.map((r) => {
                if (r.kind === "hop") {
                  const answered = r.rttMs.filter((x): x is number => x !== null);
                  return (
                    <tr key={`h${r.hop}`} className="border-t border-line" data-testid="diag-row">
                      <td className="px-4 py-1">{r.hop}</td>
                      <td className={`px-4 py-1 ${r.address ? "" : "text-muted"}`}>{r.address ?? "*"}</td>
                      <td className="px-4 py-1">
                        {answered.length === 0 ? (r.rttMs.length === 0 ? "*" : r.rttMs.map(() => "*").join("  ")) : (
                          <div className="min-w-[6rem]"><div className="whitespace-pre">{hopTimes(r)}</div><Bar value={answered.reduce((a, b) => a + b, 0) / answered.length} max={max} /></div>
                        )}
                      </td>
                    </tr>
                  );
                }
                if (r.kind === "tcp") {
                  return (
                    <tr key={`tcp${r.seq}`} className="border-t border-line" data-testid="diag-row">
                      <td className="px-4 py-1">{r.seq}</td>
                      <td className="px-4 py-1">{formatTimeSeconds(r.at)}</td>
                      <td className={`px-4 py-1 ${r.ok ? "text-ok" : "text-danger"}`} title={r.error ?? undefined} data-testid="diag-tcp-result">
                        <span className="inline-flex items-center gap-1">{r.ok ? <Check size={12} /> : <X size={12} />}{tcpResultText(r.ok, r.error)}</span>
                      </td>
                      <td className="px-4 py-1">{timeCell(r.rttMs)}</td>
                    </tr>
                  );
                }
                return (
                  <tr key={`probe${r.seq}`} className="border-t border-line" data-testid="diag-row">
                    <td className="px-4 py-1">{r.seq}</td>
                    <td className="px-4 py-1">{formatTimeSeconds(r.at)}</td>
                    <td className="px-4 py-1">{r.address || t("common.none")}</td>
                    <td className="px-4 py-1">{r.rttMs === null
                      ? <span className="inline-flex items-center gap-1 text-danger"><X size={12} />{t("diag.table.noAnswer")}</span> : timeCell(r.rttMs)}</td>
                    <td className="px-4 py-1">{r.ttl ?? t("common.none")}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
