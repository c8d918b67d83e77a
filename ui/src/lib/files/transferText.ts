import { translate } from "../../i18n/i18n";
import type { ErrorText } from "../errors";
import { sshErrorText } from "../workspace";
import { baseName, formatSize } from "./listing";
import { sourceLabel } from "./source";
import type { TransferJob, TransferMode } from "./transferJob";

/** "Copying “report.pdf”: this computer → web1", or with the item count for several sources. */
export function jobTitle(mode: TransferMode, sources: readonly string[], from: string, to: string): string {
  const what = sources.length === 1
    ? translate("transfer.quoted", { name: baseName(sources[0]) })
    : translate("files.items", { count: sources.length });
  return translate(mode === "copy" ? "transfer.jobCopy" : "transfer.jobMove", { what, from, to });
}

/** The job's title in the current language. */
export function jobTitleOf(job: TransferJob): string {
  return jobTitle(job.mode, job.sources, sourceLabel(job.from), sourceLabel(job.to));
}

/** The back end's own text for a file written while it was read, after its path. */
const CHANGED = ": changed while it was being copied";

/** The error of a failed job in the current language: a file that changed while it was copied has its own text. */
export function transferErrorText(failure: unknown): ErrorText {
  const record = failure !== null && typeof failure === "object" ? (failure as { kind?: unknown; message?: unknown }) : null;
  if (record?.kind === "io" && typeof record.message === "string" && record.message.endsWith(CHANGED)) {
    return { text: translate("transfer.changed"), detail: record.message };
  }
  return sshErrorText(failure);
}

export function jobErrorText(job: TransferJob): ErrorText | null {
  return job.state === "failed" ? transferErrorText(job.failure) : null;
}

/** " · incomplete: 3 of 40 files" for a failed copy that left part of a folder, or empty text. */
export function incompleteText(job: TransferJob): string {
  const left = job.incomplete;
  return left ? translate("transfer.incomplete", { files: left.files, of: left.of }) : "";
}

/** " · an earlier copy did not finish: “tree” is incomplete" when the job found such folders, or empty text. */
export function unfinishedText(job: TransferJob): string {
  const names = job.unfinished.map((p) => translate("transfer.quoted", { name: baseName(p) }));
  return names.length > 0 ? translate("transfer.unfinished", { names: names.join(", ") }) : "";
}

/** " · source kept in part: …" for a move that left part of its source, or empty text. */
export function keptText(job: TransferJob): string {
  const kept = job.kept;
  if (!kept) return "";
  const why: string[] = [];
  if (kept.links > 0) why.push(translate("transfer.keptLinks", { count: kept.links }));
  if (kept.changed > 0) why.push(translate("transfer.keptChanged", { count: kept.changed }));
  return translate("transfer.keptPart") + why.join("; ");
}

/** Whole percent done: 100 when done; by bytes, else by files, while running; null when unknown. */
export function jobPercent(job: TransferJob): number | null {
  if (job.state === "done") return 100;
  if (job.state !== "running") return null;
  if (job.totalBytes > 0) return Math.min(100, Math.floor((job.doneBytes * 100) / job.totalBytes));
  if (job.totalFiles > 0) return Math.min(100, Math.floor((job.doneFiles * 100) / job.totalFiles));
  return null;
}

/** Bytes per second since the job started (the count included); 0 in its first half second. */
export function jobSpeed(job: TransferJob, now: number): number {
  const seconds = (now - job.startedAt) / 1000;
  return seconds > 0.5 ? job.doneBytes / seconds : 0;
}

export function remainingText(seconds: number): string | null {
  if (!Number.isFinite(seconds) || seconds < 0) return null;
  if (seconds < 60) return translate("transfer.seconds", { count: Math.max(1, Math.round(seconds)) });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return translate("transfer.minutes", { count: minutes });
  return translate("transfer.hoursMinutes", { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

/** The status line of a running job: bytes, files (when more than one), speed and time left. */
export function runningStatus(job: TransferJob, now: number): string {
  const parts = [translate("transfer.bytes", { done: formatSize(job.doneBytes), total: formatSize(job.totalBytes) })];
  if (job.totalFiles > 1) parts.push(translate("transfer.files", { done: job.doneFiles, total: job.totalFiles }));
  const speed = jobSpeed(job, now);
  if (speed > 0) {
    parts.push(`${formatSize(speed)}/s`);
    const left = remainingText((job.totalBytes - job.doneBytes) / speed);
    if (left) parts.push(translate("transfer.left", { time: left }));
  }
  return parts.join(" · ");
}
