import { ArrowRightLeft, Check, CircleAlert, Copy, FolderInput, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { workspaceStore } from "../../lib/workspace";
import type { TransferJob } from "../../lib/files/transferJob";
import { cancelTransfer, dismissTransfer, unfinished } from "../../lib/files/transfers";
import { incompleteText, jobErrorText, jobPercent, jobTitleOf, keptText, runningStatus, unfinishedText } from "../../lib/files/transferText";

export const CLOCK_MS = 500;

export function TransfersPanel() {
  const t = useT();
  const jobs = useStore(workspaceStore, (s) => s.transfers);
  const [now, setNow] = useState(() => Date.now());
  const running = unfinished(jobs);
  // A clock only while something runs, so speed and time left move.
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [running]);
  if (jobs.length === 0) return null;
  return (
    <section aria-label={t("transfer.title")} data-testid="transfers" className="shrink-0 border-t border-line bg-card">
      <h2 className="flex items-center gap-2 px-3 pb-1 pt-2 text-xs font-semibold text-muted">
        <ArrowRightLeft size={13} /> {t("transfer.title")}
      </h2>
      <ul className="max-h-48 divide-y divide-line overflow-y-auto">
        {jobs.map((job) => <JobRow key={job.key} job={job} now={now} />)}
      </ul>
    </section>
  );
}

function JobRow({ job, now }: { job: TransferJob; now: number }) {
  const t = useT();
  const percent = jobPercent(job);
  // Drawn from the job's parts, so a language switch redraws them too.
  const title = jobTitleOf(job);
  const error = jobErrorText(job);
  const done = job.finishedAt !== null;
  const Icon = job.mode === "move" ? FolderInput : Copy;
  const unfinishedNote = job.unfinished.length > 0 && (
    <span className="truncate text-warn" data-testid="transfer-unfinished" data-selectable title={job.unfinished.join("\n")}>
      {unfinishedText(job)}
    </span>
  );
  let status;
  switch (job.state) {
    case "starting":
    case "scanning":
      status = <span>{t("transfer.counting")}</span>;
      break;
    case "done":
      status = (
        <span className="flex items-center gap-1 text-ok">
          <Check size={12} /> {t("transfer.done")}
          {job.skipped > 0 && !job.kept?.links && <span className="opacity-75">{t("transfer.skipped", { count: job.skipped })}</span>}
          {job.kept && (
            <span className="truncate text-warn" data-testid="transfer-kept" data-selectable
              title={job.kept.paths.join("\n") || undefined}>{keptText(job)}</span>
          )}
          {unfinishedNote}
        </span>
      );
      break;
    case "cancelled":
      status = <span>{t("transfer.cancelled")}{incompleteText(job)}{unfinishedNote}</span>;
      break;
    case "failed":
      status = (
        <span className="flex min-w-0 items-center gap-1 text-danger" title={error?.detail || undefined} data-selectable>
          <CircleAlert size={12} className="shrink-0" /> <span className="truncate">{error?.text ?? t("transfer.error")}</span>
          {job.incomplete && (
            <span className="shrink-0 text-warn" data-testid="transfer-incomplete" title={job.incomplete.path || undefined}>
              {incompleteText(job)}
            </span>
          )}
          {unfinishedNote}
        </span>
      );
      break;
    default:
      status = <span className="truncate">{runningStatus(job, now)}</span>;
  }
  return (
    <li className="flex items-center gap-3 px-3 py-2" data-testid="transfer-row" data-state={job.state} data-key={job.key}>
      <Icon size={15} className="shrink-0 text-muted" />
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2 text-sm">
          <span className="min-w-0 flex-1 truncate" title={title} data-testid="transfer-title">{title}</span>
          {job.state === "running" && percent !== null && (
            <span className="shrink-0 text-xs tabular-nums text-muted" data-testid="transfer-percent">{percent}%</span>
          )}
        </div>
        <Bar percent={percent} finished={done} />
        <div className="mt-1 flex items-center gap-3 text-xs text-muted">
          <div className="min-w-0 flex-1 truncate" data-testid="transfer-status">{status}</div>
          {job.state === "running" && job.current !== "" && (
            <span className="max-w-[40%] truncate font-mono" title={job.current}>{job.current}</span>
          )}
        </div>
      </div>
      {done ? (
        <button type="button" onClick={() => dismissTransfer(job.key)} aria-label={t("transfer.dismiss")} title={t("transfer.dismiss")}
          data-testid="transfer-dismiss" className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg"><X size={14} /></button>
      ) : (
        <button type="button" onClick={() => cancelTransfer(job.key)} disabled={job.id === null} aria-label={t("transfer.cancel")}
          title={t("transfer.cancel")} data-testid="transfer-cancel"
          className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg disabled:opacity-40"><X size={14} /></button>
      )}
    </li>
  );
}

/** A finished job that never got a percentage (failed, cancelled) shows a still, empty bar. */
function Bar({ percent, finished }: { percent: number | null; finished: boolean }) {
  return (
    <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-line" role="progressbar" aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={percent ?? undefined}>
      {percent !== null ? (
        <div className="h-full rounded-full bg-accent transition-[width] duration-200" style={{ width: `${percent}%` }} />
      ) : finished ? null : (
        <div className="h-full w-1/3 rounded-full bg-accent motion-safe:animate-[tv-slide_1.4s_ease-in-out_infinite]" />
      )}
    </div>
  );
}
