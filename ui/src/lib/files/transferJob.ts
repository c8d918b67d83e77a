import type { TransferIncomplete, TransferKept } from "../commands/transfers";
import type { PaneSource } from "../workspace";

export type TransferMode = "copy" | "move";
export type TransferState = "starting" | "scanning" | "running" | "done" | "failed" | "cancelled";

/**
 * One started copy or move as the page keeps it; `key` is the page's, `id` the back end's. Its
 * texts are drawn from its parts in the current language (see transferText).
 */
export interface TransferJob {
  key: string;
  id: number | null;
  mode: TransferMode;
  sources: string[];
  from: PaneSource;
  to: PaneSource;
  fromSource: string;
  toSource: string;
  state: TransferState;
  totalBytes: number;
  totalFiles: number;
  doneBytes: number;
  doneFiles: number;
  current: string;
  startedAt: number;
  finishedAt: number | null;
  skipped: number;
  /** A move that kept part of its source, and why; null otherwise. */
  kept: TransferKept | null;
  /** The back end's error record (or the failure of the start) of a failed job. */
  failure: unknown;
  /** A failed copy that left part of a folder behind; null otherwise. */
  incomplete: TransferIncomplete | null;
  /** Folders an earlier copy, killed or cut off before it ended, left half made: found by this job. */
  unfinished: string[];
}
