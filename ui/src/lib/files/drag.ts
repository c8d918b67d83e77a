// Dragging entries between the panes with the pointer, and files dragged in from outside.
import { translate } from "../../i18n/i18n";
import type { PaneIndex, PaneSource } from "../workspace";
import { baseName } from "./listing";
import { sourceKey, sourceLabel } from "./source";
import { startTransfer } from "./transfers";
import { dragStore, paneEntry, type DragTarget, type PaneDrag } from "./viewState";

export const DRAG_START_PX = 5;
export const LABEL_OFFSET_PX = 14;

type Internal = Extract<PaneDrag, { kind: "internal" }>;

/** The pane and folder row under an element; a dragged entry is no target of itself. */
export function targetOf(element: Element | null, drag: { source: PaneSource; paths: readonly string[] } | null): DragTarget | null {
  const paneEl = element?.closest<HTMLElement>("[data-pane-index]");
  if (!paneEl) return null;
  const pane = Number(paneEl.dataset.paneIndex) as PaneIndex;
  const row = element?.closest<HTMLElement>("[data-drop-folder]");
  let folder = row?.dataset.dropFolder ?? null;
  if (folder !== null && drag) {
    const entry = paneEntry(pane);
    if (entry && sourceKey(entry.source) === sourceKey(drag.source) && drag.paths.includes(folder)) folder = null;
  }
  return { pane, folder };
}

/** A drop goes into a folder row, or into another pane's folder; the dragging pane's own background takes none. */
export function dropAllowed(from: PaneIndex | null, target: DragTarget | null): target is DragTarget {
  return target !== null && (target.folder !== null || target.pane !== from);
}

export interface DragLabel {
  count: string;
  action: "copy" | "move" | "none";
  text: string;
}

export function dragLabel(drag: Internal): DragLabel {
  const count = translate("files.items", { count: drag.paths.length });
  const target = drag.target;
  if (!dropAllowed(drag.from, target)) return { count, action: "none", text: translate("files.section.notHere") };
  const move = drag.move || target.pane === drag.from;
  const entry = paneEntry(target.pane);
  const name = target.folder !== null ? baseName(target.folder) : entry ? sourceLabel(entry.source) : "";
  const where = translate("files.section.intoFolder", { name });
  return { count, action: move ? "move" : "copy", text: translate(move ? "files.section.moveWhere" : "files.section.copyWhere", { where }) };
}

// ---- pointer drags between panes ----

interface Prepared {
  from: PaneIndex;
  source: PaneSource;
  paths: string[];
  x: number;
  y: number;
}

let prepared: Prepared | null = null;
let suppressClick = false;

/** A primary press on a row readies a drag of the given paths. */
export function prepareDrag(from: PaneIndex, source: PaneSource, paths: string[], x: number, y: number): void {
  prepared = { from, source, paths, x, y };
  suppressClick = false;
}

const internalDrag = (): Internal | null => {
  const drag = dragStore.get().drag;
  return drag?.kind === "internal" ? drag : null;
};

export function pointerMoved(x: number, y: number, shift: boolean, elementAt: (x: number, y: number) => Element | null): void {
  const drag = internalDrag();
  if (!drag) {
    if (!prepared || Math.hypot(x - prepared.x, y - prepared.y) < DRAG_START_PX) return;
    const p = prepared;
    prepared = null;
    if (p.paths.length === 0) return;
    suppressClick = true;
    dragStore.set({
      drag: {
        kind: "internal", from: p.from, source: p.source, paths: p.paths, x, y, move: shift,
        label: translate("files.items", { count: p.paths.length }), target: targetOf(elementAt(x, y), p),
      },
    });
    return;
  }
  dragStore.set({ drag: { ...drag, x, y, move: shift, target: targetOf(elementAt(x, y), drag) } });
}

export function shiftChanged(shift: boolean): void {
  const drag = internalDrag();
  if (drag && drag.move !== shift) dragStore.set({ drag: { ...drag, move: shift } });
}

/** Releasing the pointer ends the drag, and drops when the target takes it. */
export function pointerReleased(): void {
  prepared = null;
  const drag = internalDrag();
  if (!drag) return;
  dragStore.set({ drag: null });
  const target = drag.target;
  if (!dropAllowed(drag.from, target)) return;
  const entry = paneEntry(target.pane);
  const destDir = target.folder ?? entry?.path ?? null;
  if (!entry || destDir === null) return;
  const move = drag.move || target.pane === drag.from;
  void startTransfer({ from: drag.source, to: entry.source, sources: drag.paths, destDir, mode: move ? "move" : "copy" });
}

export function cancelDrag(): boolean {
  prepared = null;
  if (!internalDrag()) return false;
  dragStore.set({ drag: null });
  return true;
}

/** Whether the click that follows a press belongs to a drag that just ended (and is no click). */
export function takeSuppressedClick(): boolean {
  const was = suppressClick;
  suppressClick = false;
  return was;
}

// ---- files dragged in from outside the window ----

export interface ShellDragEvent {
  paths?: unknown;
  x?: unknown;
  y?: unknown;
}

function point(event: ShellDragEvent): { x: number; y: number } | null {
  if (typeof event?.x !== "number" || typeof event?.y !== "number") return null;
  // The shell reports physical pixels.
  const ratio = typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  return { x: event.x / ratio, y: event.y / ratio };
}

const pathsOf = (event: ShellDragEvent) =>
  Array.isArray(event?.paths) ? event.paths.filter((p): p is string => typeof p === "string") : [];

export function externalEnter(event: ShellDragEvent, elementAt: (x: number, y: number) => Element | null): void {
  const at = point(event);
  dragStore.set({ drag: { kind: "external", count: pathsOf(event).length, target: at ? targetOf(elementAt(at.x, at.y), null) : null } });
}

export function externalOver(event: ShellDragEvent, elementAt: (x: number, y: number) => Element | null): void {
  const drag = dragStore.get().drag;
  const at = point(event);
  const target = at ? targetOf(elementAt(at.x, at.y), null) : null;
  dragStore.set({ drag: { kind: "external", count: drag?.kind === "external" ? drag.count : 0, target } });
}

export function externalLeave(): void {
  if (dragStore.get().drag?.kind === "external") dragStore.set({ drag: null });
}

/** Dropped files are always copied from the local disk into the folder row or the pane's folder. */
export function externalDrop(event: ShellDragEvent, elementAt: (x: number, y: number) => Element | null): void {
  externalLeave();
  const at = point(event);
  const paths = pathsOf(event);
  if (!at || paths.length === 0) return;
  const target = targetOf(elementAt(at.x, at.y), null);
  if (!target) return;
  const entry = paneEntry(target.pane);
  const destDir = target.folder ?? entry?.path ?? null;
  if (!entry || destDir === null) return;
  void startTransfer({ from: { kind: "local" }, to: entry.source, sources: paths, destDir, mode: "copy" });
}
