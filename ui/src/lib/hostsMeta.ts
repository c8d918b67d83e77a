import { createStore } from "./store";
import { storeCommands, type HostGroup, type HostMeta, type HostsMeta } from "./commands/stores";
import { errorLine } from "./errors";
import { EMPTY_META } from "./hostRules";

export interface HostsMetaState {
  doc: HostsMeta | null;
  error: string | null;
}

export const hostsMetaStore = createStore<HostsMetaState>({ doc: null, error: null });

export async function loadHostsMeta(): Promise<void> {
  try {
    const doc = await storeCommands.hostsMetaGet();
    hostsMetaStore.set({ doc, error: null });
  } catch (error) {
    hostsMetaStore.set({ error: errorLine(error) });
  }
}

export const currentHostsMeta = (): HostsMeta | null => hostsMetaStore.get().doc;

// Writes run one at a time; each builds its request from the document of the moment its turn comes.
let queue: Promise<unknown> = Promise.resolve();

export function queueMetaWrite(build: (doc: HostsMeta | null) => Promise<HostsMeta>): Promise<HostsMeta> {
  const run = queue.then(async () => {
    const doc = await build(hostsMetaStore.get().doc);
    hostsMetaStore.set({ doc, error: null });
    return doc;
  });
  queue = run.catch(() => {});
  return run;
}

/** Merges fields into a host's metadata (an entry that ends up empty is removed). */
export function updateHostMeta(alias: string, patch: Partial<HostMeta>): Promise<HostsMeta> {
  return queueMetaWrite((doc) => {
    const meta: HostMeta = { ...EMPTY_META, ...(doc?.hosts?.[alias] ?? {}), ...patch };
    const empty = meta.group === null && meta.tags.length === 0 && meta.os === null && meta.color === null
      && meta.terminalTheme === null && meta.notes === "";
    return storeCommands.hostsMetaSetHost(alias, empty ? null : meta);
  });
}

export function setGroups(groups: HostGroup[]): Promise<HostsMeta> {
  return queueMetaWrite(() => storeCommands.hostsMetaSetGroups(groups));
}

export function resetHostsMetaForTests(): void {
  queue = Promise.resolve();
  hostsMetaStore.set({ doc: null, error: null });
}
