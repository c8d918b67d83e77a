import { Channel, invoke, type ErrorRecord } from "../ipc";
import type { TransferMode } from "../files/transferJob";

export type Location = { kind: "local" } | { kind: "sftp"; sessionId: number };

export interface TransferRequest {
  from: Location;
  to: Location;
  sources: string[];
  destDir: string;
  mode: TransferMode;
}

/** What a move left in its source: links it could not carry, items changed or added meanwhile. */
export interface TransferKept {
  links: number;
  changed: number;
  paths: string[];
}

/** A failed copy that left part of a folder in the destination: how many of its files. */
export interface TransferIncomplete {
  files: number;
  of: number;
  path: string;
}

export type TransferEvent =
  | { type: "scanned"; totalBytes: number; totalFiles: number }
  | { type: "progress"; doneBytes: number; doneFiles: number; current: string }
  | { type: "done"; created: string[]; skipped: number; kept?: TransferKept; unfinished?: string[] }
  | { type: "failed"; error: ErrorRecord; incomplete?: TransferIncomplete; unfinished?: string[] };

export const transferCommands = {
  start: (request: TransferRequest, onEvent: (event: TransferEvent) => void) => {
    const channel = new Channel<TransferEvent>(onEvent);
    return { channel, result: invoke<number>("transfer_start", { request, onEvent: channel }) };
  },
  cancel: (id: number) => invoke<null>("transfer_cancel", { id }),
};
