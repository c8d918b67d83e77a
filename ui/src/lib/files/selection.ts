// Selection of a pane, by entry path. A range is the shown entries between anchor and target,
// both included, in display order. Every operation answers a new record.

export interface Selection {
  selected: ReadonlySet<string>;
  anchor: string | null;
  cursor: string | null;
}

export const NO_SELECTION: Selection = { selected: new Set(), anchor: null, cursor: null };

export function only(path: string): Selection {
  return { selected: new Set([path]), anchor: path, cursor: path };
}

/** Exactly these paths: anchor the first, cursor the last. */
export function exactly(paths: readonly string[]): Selection {
  if (paths.length === 0) return NO_SELECTION;
  return { selected: new Set(paths), anchor: paths[0], cursor: paths[paths.length - 1] };
}

function range(shown: readonly string[], from: string, to: string): Set<string> {
  let a = shown.indexOf(from);
  let b = shown.indexOf(to);
  if (a < 0) a = b;
  if (a > b) [a, b] = [b, a];
  return new Set(shown.slice(a, b + 1));
}

export interface Modifiers {
  shift?: boolean;
  /** Ctrl, or Cmd on macOS. */
  toggle?: boolean;
}

/** A primary press on a row. A selected row pressed without modifiers keeps the selection, so a drag takes it all. */
export function pressRow(sel: Selection, shown: readonly string[], path: string, mods: Modifiers): Selection {
  if (mods.shift) {
    const anchor = sel.anchor ?? path;
    return { selected: range(shown, anchor, path), anchor, cursor: path };
  }
  if (mods.toggle) {
    const selected = new Set(sel.selected);
    if (selected.has(path)) selected.delete(path);
    else selected.add(path);
    return { selected, anchor: path, cursor: path };
  }
  return sel.selected.has(path) ? sel : only(path);
}

/** A click released on a row without modifiers while several rows are selected selects only that row. */
export function releaseRow(sel: Selection, path: string): Selection {
  return sel.selected.size > 1 ? only(path) : sel;
}

/** A secondary click on a row that is not selected selects only it. */
export function secondaryRow(sel: Selection, path: string): Selection {
  return sel.selected.has(path) ? sel : only(path);
}

export type CursorMove = "up" | "down" | "home" | "end";

export function moveCursor(sel: Selection, shown: readonly string[], move: CursorMove, shift: boolean): Selection {
  if (shown.length === 0) return NO_SELECTION;
  const at = sel.cursor === null ? -1 : shown.indexOf(sel.cursor);
  let next: number;
  if (move === "home") next = 0;
  else if (move === "end") next = shown.length - 1;
  else if (at < 0) next = move === "down" ? 0 : shown.length - 1;
  else next = Math.min(shown.length - 1, Math.max(0, at + (move === "down" ? 1 : -1)));
  const target = shown[next];
  if (!shift) return only(target);
  const anchor = sel.anchor ?? target;
  return { selected: range(shown, anchor, target), anchor, cursor: target };
}

export function selectAll(shown: readonly string[]): Selection {
  return exactly(shown);
}

/** Drops what is no longer shown; the same record when nothing changed. */
export function prune(sel: Selection, shown: ReadonlySet<string>): Selection {
  let changed = false;
  const selected = new Set<string>();
  for (const path of sel.selected) {
    if (shown.has(path)) selected.add(path);
    else changed = true;
  }
  const anchor = sel.anchor !== null && !shown.has(sel.anchor) ? null : sel.anchor;
  const cursor = sel.cursor !== null && !shown.has(sel.cursor) ? null : sel.cursor;
  if (!changed && anchor === sel.anchor && cursor === sel.cursor) return sel;
  return { selected, anchor, cursor };
}

/** Selected paths in display order. */
export function selectedInOrder<T extends { path: string }>(shown: readonly T[], sel: Selection): T[] {
  if (sel.selected.size === 0) return [];
  return shown.filter((e) => sel.selected.has(e.path));
}

// ---- type-ahead ----

export const TYPE_AHEAD_PAUSE_MS = 800;

export interface TypeAhead {
  text: string;
  at: number;
}

/** Adds a typed character; after a pause of more than 800 ms the search starts afresh. */
export function typeAhead(buffer: TypeAhead, char: string, now: number): TypeAhead {
  const text = now - buffer.at > TYPE_AHEAD_PAUSE_MS ? "" : buffer.text;
  return { text: text + char.toLowerCase(), at: now };
}

export function typeAheadMatch<T extends { name: string }>(shown: readonly T[], text: string): T | null {
  if (!text) return null;
  return shown.find((e) => e.name.toLowerCase().startsWith(text)) ?? null;
}
