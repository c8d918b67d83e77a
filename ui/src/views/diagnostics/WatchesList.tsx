import { Activity, Loader2, Network, Radar, Square } from "lucide-react";
import { formatTime, useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { diagStore, isActive, showDiagRun, stopDiagRun } from "../../lib/diag/store";
import { MAX_RUNS } from "../../lib/diag/rules";
import { runLabel } from "../../lib/diag/report";

export const KIND_ICON = { ping: Activity, traceroute: Radar, tcp: Network } as const;
const DOT = { unknown: "bg-muted", up: "bg-green-500", down: "bg-danger" } as const;
const TEXT = { unknown: "text-muted", up: "text-ok", down: "text-danger" } as const;

/** Every active check, started here or before a reload: find it, show it, stop it. */
export function WatchesList() {
  const t = useT();
  const runs = useStore(diagStore, (s) => s.runs);
  const tab = useStore(diagStore, (s) => s.form.tab);
  const shown = useStore(diagStore, (s) => (tab === "dns" ? null : s.shown[tab]));
  const active = runs.filter(isActive);
  return (
    <section className="rounded-xl border border-line bg-card p-4" data-testid="diag-watches">
      <div className="mb-3 flex items-baseline justify-between">
        <h3 className="text-sm font-semibold">{t("diag.watches.title")}</h3>
        <span className="text-xs text-muted" data-testid="diag-watches-count">{t("diag.watches.count", { count: active.length, max: MAX_RUNS })}</span>
      </div>
      {active.length === 0 ? (
        <div className="flex flex-col items-center py-6 text-center">
          <Activity size={20} className="mb-2 text-muted" />
          <div className="text-sm">{t("diag.watches.empty")}</div>
          <div className="mt-1 text-xs text-muted">{t("diag.watches.emptyHint")}</div>
        </div>
      ) : (
        <ul className="space-y-2">
          {active.map((r) => {
            const Icon = KIND_ICON[r.kind];
            const label = runLabel(r);
            return (
              <li key={r.key} className={`relative rounded-lg border ${r.key === shown ? "border-accent bg-accent-soft" : "border-line"}`} data-testid="diag-watch">
                <button type="button" onClick={() => showDiagRun(r.key)} aria-label={t("diag.watches.show", { target: label })}
                  className="flex w-full items-start gap-2 rounded-lg p-2 pr-9 text-left">
                  <Icon size={14} className="mt-0.5 shrink-0 text-muted" />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate font-mono text-sm" title={label}>{r.target}{r.kind === "tcp" && r.port !== null ? `:${r.port}` : ""}</span>
                    <span className="flex items-center gap-1 text-[11px] text-muted">
                      {t(`diag.kinds.${r.kind}`)}
                      {r.kind !== "traceroute" && <><span>·</span><span className={`h-1.5 w-1.5 rounded-full ${DOT[r.state]}`} />
                        <span className={TEXT[r.state]}>{t(`diag.run.state.${r.state}`)}</span></>}
                    </span>
                    <span className="block text-[11px] text-muted">
                      {t("diag.watches.since", { time: formatTime(r.startedAt) })}
                      {r.kind !== "traceroute" && ` · ${t("diag.watches.answers", { received: r.totals.received, sent: r.totals.sent })}`}
                    </span>
                    <span className="mt-1 flex flex-wrap gap-1">
                      {r.notify.onUp && <span className="rounded bg-hover px-1.5 text-[10px]">{t("diag.watches.waitUp")}</span>}
                      {r.notify.onDown && <span className="rounded bg-hover px-1.5 text-[10px]">{t("diag.watches.watchDown")}</span>}
                    </span>
                  </span>
                </button>
                <button type="button" aria-label={t("diag.watches.stop", { target: label })} title={t("diag.watches.stop", { target: label })}
                  disabled={r.status === "stopping"} onClick={() => stopDiagRun(r.key)} data-testid="diag-watch-stop"
                  className="absolute right-2 top-2 rounded p-1 text-muted hover:bg-hover hover:text-danger disabled:opacity-50">
                  {r.status === "stopping" ? <Loader2 size={13} className="animate-spin" /> : <Square size={13} />}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
