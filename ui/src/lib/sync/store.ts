// The page's mirror of the back end's sync state: one subscription, reads after account changes,
// and the act wrapper every sync control goes through.
import { createStore } from "../store";
import { errorLine, isUnknownCommand } from "../errors";
import { Channel } from "../ipc";
import { syncCommands, type SyncEvent, type SyncItem, type SyncStage, type SyncState } from "../commands/sync";
import { onAccountChange } from "../account";
import { refreshHosts, workspaceStore } from "../workspace";
import { loadHostsMeta } from "../hostsMeta";
import { loadTerminalSettings } from "../terminal/settings";
import { languageStore, translate } from "../../i18n/i18n";
import { isActive } from "./rules";

export interface SyncStoreState {
  view: SyncState | null;
  loadError: string | null;
  /** The back end of this build has no sync commands. */
  notBuilt: boolean;
  progress: { stage: SyncStage; done: number; total: number } | null;
}

export const syncStore = createStore<SyncStoreState>({ view: null, loadError: null, notBuilt: false, progress: null });

const logListeners = new Set<() => void>();

/** Called after every new state (the Logs page reloads the sync log). */
export function onSyncState(listener: () => void): () => void {
  logListeners.add(listener);
  return () => {
    logListeners.delete(listener);
  };
}

function installLogSource(active: boolean): void {
  workspaceStore.set({
    syncLog: active
      ? { title: translate("logs.syncTab"), load: () => syncCommands.log(), subscribe: onSyncState }
      : null,
  });
}

const sameReason = (a: SyncItem["reason"], b: SyncItem["reason"]): boolean =>
  (!a && !b) || (!!a && !!b && a.code === b.code && a.path === b.path && a.message === b.message);

const sameItem = (a: SyncItem, b: SyncItem): boolean =>
  a.id === b.id && a.kind === b.kind && a.name === b.name && a.status === b.status && a.policy === b.policy &&
  a.updatedAt === b.updatedAt && a.deviceName === b.deviceName && sameReason(a.reason, b.reason);

/**
 * The new items with every unchanged one the object already shown, and the list itself the old
 * one when nothing in it changed: each state report carries every item, and the list re-renders
 * (and re-sorts) only what a report really changed.
 */
function keepUnchanged(before: readonly SyncItem[] | undefined, items: SyncItem[]): SyncItem[] {
  if (!before || !Array.isArray(items)) return items;
  const old = new Map(before.map((i) => [i.id, i]));
  let changed = before.length !== items.length;
  const kept = items.map((item, n) => {
    const was = old.get(item.id);
    if (was && sameItem(was, item)) {
      if (before[n] !== was) changed = true;
      return was;
    }
    changed = true;
    return item;
  });
  return changed ? kept : (before as SyncItem[]);
}

export function applySyncState(received: SyncState): void {
  const before = syncStore.get().view;
  const state = { ...received, items: keepUnchanged(before?.items, received.items) };
  syncStore.set((s) => ({
    view: state, loadError: null, notBuilt: false, progress: state.status === "syncing" ? s.progress : null,
  }));
  if (before === null || isActive(before) !== isActive(state)) installLogSource(isActive(state));
  if (before !== null && state.lastSyncAt !== null && state.lastSyncAt !== before.lastSyncAt) {
    // A finished pass may have rewritten the config, the host metadata and the terminal settings.
    void refreshHosts();
    void loadHostsMeta();
    void loadTerminalSettings();
  }
  for (const listener of [...logListeners]) {
    try {
      listener();
    } catch (error) {
      console.error("tessivar: sync listener failed", error);
    }
  }
}

function failed(error: unknown): void {
  if (isUnknownCommand(error)) syncStore.set({ notBuilt: true, loadError: null });
  else syncStore.set({ loadError: errorLine(error) });
}

export async function readSyncState(): Promise<void> {
  try {
    applySyncState(await syncCommands.state());
  } catch (error) {
    failed(error);
  }
}

export function handleSyncEvent(message: SyncEvent): void {
  if (message === null || typeof message !== "object") return;
  if (message.type === "state") {
    if (message.state && typeof message.state === "object") applySyncState(message.state);
    return;
  }
  syncStore.set({ progress: { stage: message.stage, done: message.done, total: message.total } });
}

let started = false;

/** Once per page: subscribe, read, and read again after every account change. */
export function startSync(): void {
  if (started) return;
  started = true;
  const channel = new Channel<SyncEvent>(handleSyncEvent);
  syncCommands.subscribe(channel).catch((error) => {
    channel.close();
    failed(error);
  });
  void readSyncState();
  onAccountChange(() => void readSyncState());
  // The Logs page's tab title follows the interface language.
  languageStore.subscribe(() => {
    if (workspaceStore.get().syncLog !== null) installLogSource(true);
  });
}

/** Runs a state-changing command: its answer becomes the state; after a failure the state is read again. */
export async function act(run: () => Promise<SyncState>): Promise<SyncState> {
  try {
    const state = await run();
    applySyncState(state);
    return state;
  } catch (error) {
    await readSyncState();
    throw error;
  }
}

export async function setupVault(password: string): Promise<string> {
  const answer = await syncCommands.setup(password);
  applySyncState(answer.state);
  return answer.recoveryPhrase;
}
