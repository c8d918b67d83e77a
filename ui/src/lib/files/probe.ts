// Read-only views of the file panes for automation, and timings of the real window; a user's
// window never has them.
import { workspaceStore, type PaneIndex } from "../workspace";
import type { Pane } from "./paneStore";
import { clipboardStore } from "./viewState";

declare global {
  interface Window {
    __tvFiles?: FilesProbe;
  }
}

export interface FilesProbe {
  state(): unknown;
  /** Enters a folder and answers the milliseconds to the listing and to the first painted rows. */
  open(pane: PaneIndex, path: string): Promise<{ ok: boolean; listMs: number; paintMs: number; rows: number }>;
  /** Scrolls a pane's list by `step` pixels per frame and answers the frame times in milliseconds. */
  scroll(pane: PaneIndex, frames: number, step: number): Promise<{ frames: number[]; rows: number }>;
}

const panes = new Map<PaneIndex, Pane>();
const automated = () => typeof navigator !== "undefined" && navigator.webdriver === true;

export function probePane(index: PaneIndex, pane: Pane): () => void {
  if (!automated()) return () => {};
  panes.set(index, pane);
  return () => {
    if (panes.get(index) === pane) panes.delete(index);
  };
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));
const listOf = (index: PaneIndex) => document.querySelector<HTMLElement>(`[data-testid="pane-${index}"] [data-testid="file-list"]`);
const rowsOf = (index: PaneIndex) => listOf(index)?.querySelectorAll("[data-row]").length ?? 0;

export function installFilesProbe(): () => void {
  if (!automated()) return () => {};
  window.__tvFiles = {
    state: () => {
      const w = workspaceStore.get();
      const clip = clipboardStore.get().clip;
      return {
        activePane: w.activePane,
        panes: [0, 1].map((i) => {
          const s = panes.get(i as PaneIndex)?.get();
          return s && {
            // The pane's own source: right after a switch the slot names the new one while the
            // old pane is still mounted.
            source: s.source, path: s.listing?.path ?? null, shown: s.shown.length, selected: [...s.selection.selected],
            cursor: s.selection.cursor, message: s.message, loadError: s.loadError, busy: s.busy, dialog: s.dialog?.kind ?? null,
            back: s.back, forward: s.forward,
          };
        }),
        transfers: w.transfers,
        clipboard: clip && { mode: clip.mode, paths: clip.paths },
      };
    },
    open: async (index, path) => {
      const pane = panes.get(index);
      if (!pane) return { ok: false, listMs: 0, paintMs: 0, rows: 0 };
      const start = performance.now();
      const ok = await pane.navigate(path);
      const listed = performance.now();
      await frame();
      await frame();
      return { ok, listMs: listed - start, paintMs: performance.now() - start, rows: rowsOf(index) };
    },
    scroll: async (index, frames, step) => {
      const list = listOf(index);
      const times: number[] = [];
      if (!list) return { frames: times, rows: 0 };
      let last = await frame();
      for (let i = 0; i < frames; i++) {
        list.scrollTop += step;
        const now = await frame();
        times.push(now - last);
        last = now;
      }
      return { frames: times, rows: rowsOf(index) };
    },
  };
  return () => {
    delete window.__tvFiles;
  };
}
