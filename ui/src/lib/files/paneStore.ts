// One file pane: its folder, history, listing, selection, dialogs and messages. The pane view
// draws this store; the keyboard map, menus and command bar call its operations.
import { translate } from "../../i18n/i18n";
import type { DirEntry, DirListing, Volume } from "../commands/files";
import { describeError, type ErrorText } from "../errors";
import { toFailure } from "../ipc";
import { readJson, StorageKeys, writeJson } from "../storage";
import { createStore, type Store } from "../store";
import { workspaceStore, type PaneSource } from "../workspace";
import { isFolderLike, NAME_ASCENDING, nextSort, sortEntries, visibleEntries, type SortKey, type SortOrder } from "./listing";
import {
  exactly, moveCursor, NO_SELECTION, pressRow, prune, releaseRow, secondaryRow, selectAll, selectedInOrder, typeAhead,
  typeAheadMatch, only, type CursorMove, type Modifiers, type Selection, type TypeAhead,
} from "./selection";
import { paneEndpoint, sourceKey, type PaneEndpoint, type WatchCall } from "./source";

export const HISTORY_LIMIT = 100;

export type PaneDialog =
  | { kind: "newFolder" }
  | { kind: "rename"; entry: DirEntry }
  | { kind: "delete"; entries: DirEntry[] }
  | { kind: "permissions"; entry: DirEntry };

export interface PaneState {
  source: PaneSource;
  home: string | null;
  listing: DirListing | null;
  /** Every entry of the listing in the current sort order; `shown` is it less the hidden ones. */
  sorted: DirEntry[];
  shown: DirEntry[];
  volumes: Volume[];
  back: string[];
  forward: string[];
  selection: Selection;
  showHidden: boolean;
  sort: SortOrder;
  dialog: PaneDialog | null;
  busy: string | null;
  message: ErrorText | null;
  loadError: ErrorText | null;
  /** The folder a failed quiet load was after, for Retry. */
  retryPath: string | null;
  editingPath: boolean;
}

type LoadMode = "quiet" | "record" | "back" | "forward";

const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";

export function readShowHidden(): boolean {
  return readJson(StorageKeys.filesShowHidden, false, isBoolean);
}

export interface PaneHooks {
  /** Puts keyboard focus on the pane's list. */
  focusList?: () => void;
  /** A rename moved `from` to `to` (the clipboard forgets a cut entry). */
  renamed?: (from: string) => void;
}

export type Pane = ReturnType<typeof createPane>;

export function createPane(source: PaneSource, endpoint: PaneEndpoint = paneEndpoint(source), hooks: PaneHooks = {}) {
  const store: Store<PaneState> = createStore<PaneState>({
    source, home: null, listing: null, sorted: [], shown: [], volumes: [], back: [], forward: [],
    selection: NO_SELECTION, showHidden: readShowHidden(), sort: NAME_ASCENDING, dialog: null, busy: null,
    message: null, loadError: null, retryPath: null, editingPath: false,
  });
  const key = sourceKey(source);
  let requests = 0;
  let navigating = 0;
  // Counts the folders the user asked for: a start whose home folder comes after one of them
  // leaves the pane to it.
  let asked = 0;
  let typed: TypeAhead = { text: "", at: -Infinity };
  let active = false;
  let started = false;
  let watch: { path: string; call: WatchCall | null; id: number | null; stopped: boolean } | null = null;

  const get = () => store.get();
  const focus = () => {
    if (active) hooks.focusList?.();
  };

  /** Writes fields and keeps the derived ones (sorted, shown, selection) in step. */
  function update(patch: Partial<PaneState>): void {
    const before = get();
    const next = { ...before, ...patch };
    if (patch.listing !== undefined || patch.sort !== undefined) {
      next.sorted = next.listing ? sortEntries(next.listing.entries, next.sort) : [];
    }
    if (next.sorted !== before.sorted || next.showHidden !== before.showHidden) {
      next.shown = visibleEntries(next.sorted, next.showHidden);
      const empty = next.selection.selected.size === 0 && next.selection.anchor === null && next.selection.cursor === null;
      if (!empty) next.selection = prune(next.selection, new Set(next.shown.map((e) => e.path)));
    }
    store.set(next);
    const path = next.listing?.path ?? null;
    if (path !== (before.listing?.path ?? null)) follow();
  }

  // ---- watching (local panes) ----

  function stopWatch(): void {
    if (!watch) return;
    const w = watch;
    watch = null;
    w.stopped = true;
    w.call?.channel.close();
    if (w.id !== null) endpoint.unwatch?.(w.id).catch(() => {});
  }

  /** Watches the current folder; a new folder stops the previous watch first. */
  function follow(): void {
    const path = get().listing?.path ?? null;
    if (!active || !endpoint.watch || path === null) {
      stopWatch();
      return;
    }
    if (watch?.path === path) return;
    stopWatch();
    const w: NonNullable<typeof watch> = { path, call: null, id: null, stopped: false };
    watch = w;
    try {
      w.call = endpoint.watch(path, (event) => {
        if (!w.stopped && event && event.type === "changed") void reload();
      });
      w.call.result.then((id) => {
        w.id = id;
        if (w.stopped) endpoint.unwatch?.(id).catch(() => {});
      }, () => {});
    } catch {
      // an unwatched folder is only not reloaded by itself
    }
  }

  // ---- listing ----

  /** Lists a folder; only the newest request may change the pane. Answers whether it was shown. */
  async function load(path: string, mode: LoadMode, select?: readonly string[]): Promise<boolean> {
    // A reload (a watch, a finished transfer) never overtakes the folder the user asked for.
    if (mode === "quiet" && navigating !== 0) return false;
    const id = ++requests;
    if (mode === "quiet") update({ retryPath: path });
    else {
      navigating = id;
      asked++;
    }
    let listing: DirListing;
    try {
      listing = await endpoint.list(path);
    } catch (error) {
      if (navigating === id) navigating = 0;
      if (id !== requests) return false;
      const text = describeError(toFailure(error));
      // A pane with no folder yet (its first listing was still on its way) has nothing to keep
      // showing: the failure takes the whole pane, with Retry for the folder asked for.
      if (mode === "quiet") update({ loadError: text });
      else if (get().listing === null) update({ loadError: text, retryPath: path });
      else update({ message: text });
      return false;
    }
    if (navigating === id) navigating = 0;
    if (id !== requests) return false;
    const s = get();
    const previous = s.listing?.path ?? null;
    const patch: Partial<PaneState> = { listing, loadError: null, retryPath: null };
    if (mode === "record" && previous !== null && previous !== listing.path) {
      patch.back = [...s.back, previous].slice(-HISTORY_LIMIT);
      patch.forward = [];
    } else if (mode === "back" && previous !== null) {
      patch.back = s.back.slice(0, -1);
      patch.forward = [...s.forward, previous];
    } else if (mode === "forward" && previous !== null) {
      patch.forward = s.forward.slice(0, -1);
      patch.back = [...s.back, previous].slice(-HISTORY_LIMIT);
    }
    if (select) patch.selection = exactly(select);
    else if (mode !== "quiet") patch.selection = NO_SELECTION;
    update(patch);
    if (mode !== "quiet") focus();
    return true;
  }

  const current = () => get().listing?.path ?? null;

  function reload(select?: readonly string[]): Promise<boolean> {
    const path = current() ?? get().retryPath;
    return path === null ? Promise.resolve(false) : load(path, "quiet", select);
  }

  async function loadVolumes(): Promise<Volume[] | null> {
    if (!endpoint.volumes) return null;
    try {
      const volumes = await endpoint.volumes();
      update({ volumes });
      return volumes;
    } catch {
      return null;
    }
  }

  async function start(): Promise<void> {
    const volumes = loadVolumes();
    // A folder opened while the home folder is being looked up wins over it, and so does its failure.
    const before = asked;
    const overtaken = () => asked !== before;
    try {
      const home = await endpoint.home();
      update({ home });
      if (!overtaken()) await load(home, "quiet");
    } catch (error) {
      if (endpoint.volumes) {
        await volumes;
        const list = await loadVolumes();
        if (overtaken()) return;
        if (list && list.length > 0) {
          await load(list[0].mountPoint, "quiet");
          return;
        }
      }
      if (!overtaken()) update({ loadError: describeError(toFailure(error)) });
    }
  }

  // ---- opening ----

  function openEntry(entry: DirEntry): void {
    if (isFolderLike(entry)) {
      void load(entry.path, "record");
      return;
    }
    if (!endpoint.open) {
      update({ message: { text: translate("files.panel.openRemote"), detail: translate("files.panel.openRemoteHint") } });
      return;
    }
    endpoint.open(entry.path).catch((error) => update({ message: describeError(toFailure(error)) }));
  }

  function reveal(entry: DirEntry): void {
    endpoint.reveal?.(entry.path).catch((error) => update({ message: describeError(toFailure(error)) }));
  }

  // ---- operations of the dialogs and the trash ----

  /** Trashes the selection; a pane without a trash asks to delete permanently instead. */
  async function trash(): Promise<void> {
    const s = get();
    const entries = selectedInOrder(s.shown, s.selection);
    if (entries.length === 0 || s.busy !== null) return;
    if (!endpoint.trash) {
      update({ dialog: { kind: "delete", entries } });
      return;
    }
    await removeWith(translate("files.panel.trashing"), () => endpoint.trash!(entries.map((e) => e.path)));
  }

  function deletePermanently(paths: string[]): Promise<void> {
    return removeWith(translate("files.panel.deleting"), () => endpoint.deletePermanently(paths));
  }

  async function removeWith(label: string, run: () => Promise<unknown>): Promise<void> {
    update({ busy: label, message: null });
    try {
      await run();
    } catch (error) {
      update({ message: describeError(toFailure(error)) });
    }
    // Also after a failure: whatever went before the failing item is gone.
    await reload();
    update({ busy: null });
    focus();
  }

  async function createDir(name: string): Promise<void> {
    const parent = current();
    if (parent === null) return;
    const made = await endpoint.createDir(parent, name);
    update({ dialog: null });
    await reload([made]);
  }

  async function rename(entry: DirEntry, newName: string): Promise<void> {
    const made = await endpoint.rename(entry.path, newName);
    update({ dialog: null });
    hooks.renamed?.(entry.path);
    await reload([made]);
  }

  /** Sets the nine permission bits and keeps the entry's set-id and sticky bits. */
  async function chmod(entry: DirEntry, bits: number): Promise<void> {
    if (!endpoint.chmod) return;
    const mode = ((entry.mode ?? 0) & 0o7000) | (bits & 0o777);
    await endpoint.chmod(entry.path, mode);
    update({ dialog: null });
    await reload([entry.path]);
  }

  // ---- selection ----

  const shownPaths = () => get().shown.map((e) => e.path);
  const select = (selection: Selection) => update({ selection });

  function typeAheadKey(char: string, now = Date.now()): void {
    typed = typeAhead(typed, char, now);
    const match = typeAheadMatch(get().shown, typed.text);
    if (match) select(only(match.path));
  }

  function activate(): () => void {
    active = true;
    let version = workspaceStore.get().sourceVersions[key];
    const unsubscribe = workspaceStore.subscribe(() => {
      const now = workspaceStore.get().sourceVersions[key];
      if (now === version) return;
      version = now;
      void reload();
    });
    if (!started) {
      started = true;
      void start();
    } else {
      follow();
    }
    return () => {
      active = false;
      unsubscribe();
      stopWatch();
    };
  }

  return {
    store,
    endpoint,
    key,
    get,
    activate,
    start,
    navigate: (path: string) => load(path, "record"),
    reload,
    up(): void {
      const listing = get().listing;
      if (!listing || listing.parent === null) return;
      void load(listing.parent, "record", [listing.path]);
    },
    back(): void {
      const { back } = get();
      if (back.length) void load(back[back.length - 1], "back");
    },
    forward(): void {
      const { forward } = get();
      if (forward.length) void load(forward[forward.length - 1], "forward");
    },
    openEntry,
    reveal,
    focusList: () => hooks.focusList?.(),
    refresh(): void {
      void reload();
      void loadVolumes();
    },
    loadVolumes,
    setSort: (sortKey: SortKey) => update({ sort: nextSort(get().sort, sortKey) }),
    toggleHidden(): void {
      const showHidden = !get().showHidden;
      writeJson(StorageKeys.filesShowHidden, showHidden);
      update({ showHidden });
    },
    selected: () => selectedInOrder(get().shown, get().selection),
    press: (path: string, mods: Modifiers) => select(pressRow(get().selection, shownPaths(), path, mods)),
    release: (path: string) => select(releaseRow(get().selection, path)),
    secondary: (path: string) => select(secondaryRow(get().selection, path)),
    clearSelection: () => select(NO_SELECTION),
    moveCursor: (move: CursorMove, shift: boolean) => select(moveCursor(get().selection, shownPaths(), move, shift)),
    selectAll: () => select(selectAll(shownPaths())),
    typeAheadKey,
    setDialog: (dialog: PaneDialog | null) => update({ dialog }),
    setMessage: (message: ErrorText | null) => update({ message }),
    setEditingPath: (editingPath: boolean) => update({ editingPath }),
    trash,
    deletePermanently,
    createDir,
    rename,
    chmod,
  };
}
