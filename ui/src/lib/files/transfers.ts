import { translate } from "../../i18n/i18n";
import { transferCommands, type TransferEvent, type TransferIncomplete, type TransferKept } from "../commands/transfers";
import { toFailure } from "../ipc";
import { appendLog, workspaceStore, type PaneSource } from "../workspace";
import { sourceKey, toLocation } from "./source";
import { incompleteText, jobTitleOf, keptText, transferErrorText } from "./transferText";
import type { TransferJob, TransferMode } from "./transferJob";

export const DONE_LINGER_MS = 5000;

export interface TransferStart {
  from: PaneSource;
  to: PaneSource;
  sources: string[];
  destDir: string;
  mode: TransferMode;
}

function newKey(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `j-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

function keptOf(kept: TransferKept | undefined): TransferKept | null {
  if (!kept || typeof kept !== "object") return null;
  const links = Number(kept.links) || 0, changed = Number(kept.changed) || 0;
  if (links + changed === 0) return null;
  return { links, changed, paths: Array.isArray(kept.paths) ? kept.paths.filter((p) => typeof p === "string") : [] };
}

function incompleteOf(left: TransferIncomplete | undefined): TransferIncomplete | null {
  if (!left || typeof left !== "object") return null;
  const files = Number(left.files) || 0, of = Number(left.of) || 0;
  return files > 0 ? { files, of, path: typeof left.path === "string" ? left.path : "" } : null;
}

function unfinishedOf(paths: unknown): string[] {
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string") : [];
}

function patchJob(key: string, patch: Partial<TransferJob> | ((job: TransferJob) => Partial<TransferJob>)): TransferJob | null {
  let found: TransferJob | null = null;
  workspaceStore.set((s) => ({
    transfers: s.transfers.map((job) => {
      if (job.key !== key) return job;
      found = { ...job, ...(typeof patch === "function" ? patch(job) : patch) };
      return found;
    }),
  }));
  return found;
}

const finished = (key: string) => workspaceStore.get().transfers.find((j) => j.key === key)?.finishedAt != null;

/** Raises the version counter of each key (a key given twice is raised twice): panes on them reload. */
export function bumpSourceVersions(...keys: string[]): void {
  workspaceStore.set((s) => {
    const versions = { ...s.sourceVersions };
    for (const key of keys) versions[key] = (versions[key] ?? 0) + 1;
    return { sourceVersions: versions };
  });
}

/**
 * Starts a copy or move and tracks it in the transfers list. Resolves, when the job ends, with
 * the created paths of a done job, or null when it failed, was cancelled or could not start.
 */
export function startTransfer(request: TransferStart): Promise<string[] | null> {
  const key = newKey();
  const { from, to, sources, destDir, mode } = request;
  const job: TransferJob = {
    key, id: null, mode, sources: [...sources], from, to, fromSource: sourceKey(from), toSource: sourceKey(to),
    state: "starting", totalBytes: 0, totalFiles: 0, doneBytes: 0, doneFiles: 0, current: "", startedAt: Date.now(),
    finishedAt: null, skipped: 0, kept: null, failure: null, incomplete: null, unfinished: [],
  };
  workspaceStore.set((s) => ({ transfers: [...s.transfers, job] }));
  const alias = to.kind === "sftp" ? to.alias : from.kind === "sftp" ? from.alias : undefined;

  return new Promise((resolve) => {
    let channel: { close(): void } | null = null;
    const finish = (patch: Partial<TransferJob>, result: string[] | null) => {
      if (finished(key)) return;
      channel?.close();
      const done = patchJob(key, { ...patch, finishedAt: Date.now() });
      const title = jobTitleOf(job);
      if (done && done.state === "done" && done.kept) {
        // What stayed of the source, and where.
        appendLog({
          level: "warn",
          message: translate("transfer.logKept", { title, kept: keptText(done) }),
          ...(alias ? { alias } : {}),
          ...(done.kept.paths.length > 0 ? { detail: done.kept.paths.join("\n") } : {}),
        });
      } else if (done && done.state === "done") {
        appendLog({ level: "info", message: translate("transfer.logDone", { title }), ...(alias ? { alias } : {}) });
        // A source kept in part, or a half folder found, stays on the list until the user has seen it.
        if (!done.kept && done.unfinished.length === 0) setTimeout(() => dismissTransfer(key), DONE_LINGER_MS);
      } else if (done && done.state === "failed") {
        const error = transferErrorText(done.failure);
        appendLog({
          level: "error",
          message: translate("transfer.logFailed", { title, error: error?.text || translate("transfer.error") }) + incompleteText(done),
          ...(alias ? { alias } : {}),
          ...(error?.detail ? { detail: error.detail } : {}),
        });
      }
      for (const path of done?.unfinished ?? []) {
        appendLog({ level: "warn", message: translate("transfer.logUnfinished", { path }), ...(alias ? { alias } : {}) });
      }
      bumpSourceVersions(job.fromSource, job.toSource);
      resolve(result);
    };
    const fail = (error: unknown, incomplete: TransferIncomplete | null = null, unfinished: string[] = []) => {
      const failure = toFailure(error);
      if (typeof failure === "object" && failure.kind === "cancelled") finish({ state: "cancelled", incomplete, unfinished }, null);
      else finish({ state: "failed", failure, incomplete, unfinished }, null);
    };
    const onEvent = (event: TransferEvent) => {
      if (!event || typeof event !== "object" || finished(key)) return;
      switch (event.type) {
        case "scanned":
          patchJob(key, { state: "running", totalBytes: event.totalBytes, totalFiles: event.totalFiles });
          break;
        case "progress":
          patchJob(key, { state: "running", doneBytes: event.doneBytes, doneFiles: event.doneFiles, current: event.current });
          break;
        case "done":
          finish({ state: "done", skipped: event.skipped, kept: keptOf(event.kept), unfinished: unfinishedOf(event.unfinished) },
            Array.isArray(event.created) ? event.created : []);
          break;
        case "failed":
          fail(event.error, incompleteOf(event.incomplete), unfinishedOf(event.unfinished));
          break;
      }
    };
    try {
      const call = transferCommands.start(
        { from: toLocation(from), to: toLocation(to), sources: [...sources], destDir, mode },
        onEvent,
      );
      channel = call.channel;
      call.result.then(
        // Events may overtake the answer: only a job still starting moves on to scanning.
        (id) => patchJob(key, (j) => ({ id, state: j.state === "starting" ? "scanning" : j.state })),
        fail,
      );
    } catch (error) {
      fail(error);
    }
  });
}

/** Asks the back end to stop the job; a job whose start has not been answered cannot be cancelled yet. */
export function cancelTransfer(key: string): void {
  const job = workspaceStore.get().transfers.find((j) => j.key === key);
  if (!job || job.id === null || job.finishedAt !== null) return;
  transferCommands.cancel(job.id).catch(() => {});
}

export function dismissTransfer(key: string): void {
  if (!workspaceStore.get().transfers.some((j) => j.key === key)) return;
  workspaceStore.set((s) => ({ transfers: s.transfers.filter((j) => j.key !== key) }));
}

export function unfinished(jobs: readonly TransferJob[]): boolean {
  return jobs.some((j) => j.finishedAt === null);
}
