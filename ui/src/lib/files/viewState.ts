// What the files view holds for both panes: the in-app clipboard, the drag in progress, the
// view banner and the pane registry. They live as long as the window's interface.
import { createStore } from "../store";
import type { ErrorText } from "../errors";
import type { PaneIndex, PaneSource } from "../workspace";
import type { PaneAction } from "./keys";

export interface PaneClipboard {
  mode: "copy" | "cut";
  from: PaneSource;
  paths: string[];
}

export interface DragTarget {
  pane: PaneIndex;
  folder: string | null;
}

export type PaneDrag =
  | {
    kind: "internal"; from: PaneIndex; source: PaneSource; paths: string[]; label: string;
    x: number; y: number; move: boolean; target: DragTarget | null;
  }
  | { kind: "external"; count: number; target: DragTarget | null };

export const clipboardStore = createStore<{ clip: PaneClipboard | null }>({ clip: null });
export const dragStore = createStore<{ drag: PaneDrag | null }>({ drag: null });
export const viewBannerStore = createStore<{ banner: ErrorText | null }>({ banner: null });

export function setClipboard(clip: PaneClipboard | null): void {
  clipboardStore.set({ clip });
}

export interface PaneEntry {
  source: PaneSource;
  path: string | null;
  focus(): void;
  perform(action: PaneAction): void;
}

const registry = new Map<PaneIndex, PaneEntry>();

/** Registers a pane; the returned release removes the entry only while it is still this pane's. */
export function registerPane(index: PaneIndex, entry: PaneEntry): () => void {
  registry.set(index, entry);
  return () => {
    if (registry.get(index) === entry) registry.delete(index);
  };
}

export function paneEntry(index: PaneIndex): PaneEntry | undefined {
  return registry.get(index);
}

export const otherPane = (index: PaneIndex): PaneIndex => (index === 0 ? 1 : 0);

/** For tests. */
export function resetFilesViewState(): void {
  registry.clear();
  clipboardStore.set({ clip: null });
  dragStore.set({ drag: null });
  viewBannerStore.set({ banner: null });
}
