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

const TAG_MAX = 32;
const isEmpty = (m: HostMeta) => m.group === null && m.tags.length === 0 && m.os === null && m.color === null
  && m.terminalTheme === null && m.notes === "";

const trimOpt = (v: string | null | undefined): string | null => {
  const t = (v ?? "").trim();
  return t === "" ? null : t;
};

/** What is compared and sent: trimmed, tags cut to 32 characters and deduplicated, colours in lower case. */
export function normaliseMeta(meta: HostMeta): HostMeta {
  const tags: string[] = [];
  for (const raw of meta.tags) {
    const tag = [...raw.trim()].slice(0, TAG_MAX).join("");
    if (tag !== "" && !tags.includes(tag)) tags.push(tag);
  }
  const color = trimOpt(meta.color);
  return {
    group: trimOpt(meta.group),
    tags,
    os: meta.os ?? null,
    color: color === null ? null : color.toLowerCase(),
    terminalTheme: trimOpt(meta.terminalTheme),
    notes: meta.notes.replace(/\r\n/g, "\n").trim(),
  };
}

/** Tags typed in one field: split at commas, semicolons and line breaks. */
export function parseTags(text: string): string[] {
  return normaliseMeta({ ...EMPTY_META, tags: text.split(/[,;\r\n]/) }).tags;
}

export function metaEquals(a: HostMeta, b: HostMeta): boolean {
  return JSON.stringify(normaliseMeta(a)) === JSON.stringify(normaliseMeta(b));
}

const sendable = (meta: HostMeta): HostMeta | null => {
  const n = normaliseMeta(meta);
  return isEmpty(n) ? null : n;
};

/** Sets a host's metadata; empty metadata removes its entry. */
export function setHostMeta(alias: string, meta: HostMeta): Promise<HostsMeta> {
  return queueMetaWrite(() => storeCommands.hostsMetaSetHost(alias, sendable(meta)));
}

/** Merges fields into a host's metadata at its turn in the queue (an entry that ends up empty is removed). */
export function updateHostMeta(alias: string, patch: Partial<HostMeta>): Promise<HostsMeta> {
  return queueMetaWrite((doc) => storeCommands.hostsMetaSetHost(alias, sendable({ ...EMPTY_META, ...(doc?.hosts?.[alias] ?? {}), ...patch })));
}

export function clearHostMeta(alias: string): Promise<HostsMeta> {
  return queueMetaWrite(() => storeCommands.hostsMetaSetHost(alias, null));
}

/** A renamed host: its metadata under the new alias, then the old alias cleared, in one turn of the queue. */
export function moveHostMeta(from: string, to: string, meta: HostMeta): Promise<HostsMeta> {
  return queueMetaWrite(async () => {
    await storeCommands.hostsMetaSetHost(to, sendable(meta));
    return storeCommands.hostsMetaSetHost(from, null);
  });
}

export function setGroups(groups: HostGroup[]): Promise<HostsMeta> {
  return queueMetaWrite(() => storeCommands.hostsMetaSetGroups(groups));
}

/** A new group (the back end gives it its id); resolves with the group the answer added. */
export async function createGroup(name: string, color: string | null): Promise<HostGroup> {
  let created: HostGroup | undefined;
  await queueMetaWrite(async (doc) => {
    const groups = doc?.groups ?? [];
    const answer = await storeCommands.hostsMetaSetGroups([...groups, { id: "", name: name.trim(), color }]);
    const known = new Set(groups.map((g) => g.id));
    created = answer.groups.find((g) => !known.has(g.id));
    return answer;
  });
  if (!created) throw "group was not created";
  return created;
}

export function updateGroup(id: string, name: string, color: string | null): Promise<HostsMeta> {
  return queueMetaWrite((doc) => storeCommands.hostsMetaSetGroups(
    (doc?.groups ?? []).map((g) => (g.id === id ? { ...g, name: name.trim(), color } : g)),
  ));
}

/** The back end then clears the group of every host that named it. */
export function deleteGroup(id: string): Promise<HostsMeta> {
  return queueMetaWrite((doc) => storeCommands.hostsMetaSetGroups((doc?.groups ?? []).filter((g) => g.id !== id)));
}

export const GROUP_NAME_MAX = 64;

/** The first free default name of a new group: "New group", then "New group 2", 3 … (case ignored). */
export function defaultGroupName(groups: HostGroup[], base: string): string {
  const taken = new Set(groups.map((g) => g.name.trim().toLocaleLowerCase()));
  if (!taken.has(base.toLocaleLowerCase())) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base} ${n}`.toLocaleLowerCase())) return `${base} ${n}`;
}

/** A catalogue key of the name's problem, or null. */
export function groupNameProblem(groups: HostGroup[], name: string, ownId: string | null): string | null {
  const n = name.trim();
  if (n === "") return "hosts.group.nameRequired";
  if (groups.some((g) => g.id !== ownId && g.name.trim().toLocaleLowerCase() === n.toLocaleLowerCase())) return "hosts.group.nameTaken";
  return null;
}

export function resetHostsMetaForTests(): void {
  queue = Promise.resolve();
  hostsMetaStore.set({ doc: null, error: null });
}
