// Organization entries and their key lists, filled on demand and emptied on every account change.
import { createStore } from "../store";
import { errorLine, isUnknownCommand } from "../errors";
import { onAccountChange } from "../account";
import { orgCommands, type Approval, type OrgEntry, type OrgKey } from "../commands/orgs";
import { translate } from "../../i18n/i18n";

export interface OrgsState {
  orgs: OrgEntry[] | null;
  error: { kind: string; text: string } | null;
  keys: Record<string, OrgKey[]>;
  keyErrors: Record<string, string>;
  listing: boolean;
}

const initial = (): OrgsState => ({ orgs: null, error: null, keys: {}, keyErrors: {}, listing: false });
export const orgsStore = createStore<OrgsState>(initial());

let listening = false;
let generation = 0;

function failureOf(error: unknown): { kind: string; text: string } {
  if (isUnknownCommand(error)) return { kind: "notBuilt", text: translate("orgs.notBuilt") };
  const kind = error !== null && typeof error === "object" && "kind" in error ? String((error as { kind: unknown }).kind) : "other";
  return { kind, text: errorLine(error) };
}

export async function listOrgs(): Promise<void> {
  if (!listening) {
    listening = true;
    onAccountChange(() => {
      generation++;
      orgsStore.set(initial());
    });
  }
  const at = generation;
  orgsStore.set({ listing: true });
  try {
    const orgs = await orgCommands.list();
    if (at !== generation) return;
    orgsStore.set({ orgs, error: null, listing: false });
    const { keys } = orgsStore.get();
    for (const org of orgs) if (org.unlocked && !(org.orgId in keys)) void loadKeys(org.orgId);
  } catch (error) {
    if (at !== generation) return;
    orgsStore.set({ error: failureOf(error), listing: false });
  }
}

export async function loadKeys(orgId: string): Promise<void> {
  const at = generation;
  try {
    const list = await orgCommands.keys(orgId);
    if (at !== generation) return;
    orgsStore.set((s) => {
      const keyErrors = { ...s.keyErrors };
      delete keyErrors[orgId];
      return { keys: { ...s.keys, [orgId]: list }, keyErrors };
    });
  } catch (error) {
    if (at !== generation) return;
    orgsStore.set((s) => ({ keyErrors: { ...s.keyErrors, [orgId]: failureOf(error).text } }));
  }
}

export function replaceEntry(entry: OrgEntry): void {
  orgsStore.set((s) => ({ orgs: s.orgs ? s.orgs.map((o) => (o.orgId === entry.orgId ? entry : o)) : s.orgs }));
  if (entry.unlocked) void loadKeys(entry.orgId);
}

export function setKeys(orgId: string, list: OrgKey[]): void {
  orgsStore.set((s) => ({
    keys: { ...s.keys, [orgId]: list },
    orgs: s.orgs ? s.orgs.map((o) => (o.orgId === orgId ? { ...o, keyCount: list.length } : o)) : s.orgs,
  }));
}

const withEntry = async (run: Promise<OrgEntry>) => {
  const entry = await run;
  replaceEntry(entry);
  return entry;
};

export const createVault = (orgId: string) => withEntry(orgCommands.create(orgId));
export const joinVault = (orgId: string) => withEntry(orgCommands.join(orgId));
export const refreshOrg = (orgId: string) => withEntry(orgCommands.sync(orgId, []));
export const approveMembers = (orgId: string, approvals: Approval[]) => withEntry(orgCommands.sync(orgId, approvals));
export const trustKey = (orgId: string) => withEntry(orgCommands.trustKey(orgId));

export async function recreateVault(orgId: string): Promise<OrgEntry> {
  const entry = await orgCommands.recreate(orgId);
  orgsStore.set((s) => ({ keys: { ...s.keys, [orgId]: [] } }));
  replaceEntry(entry);
  return entry;
}

export async function addKey(orgId: string, keyName: string): Promise<void> {
  setKeys(orgId, await orgCommands.addKey(orgId, keyName));
}

export async function removeKey(orgId: string, itemId: string): Promise<void> {
  setKeys(orgId, await orgCommands.removeKey(orgId, itemId));
}

export async function installKey(orgId: string, itemId: string): Promise<string> {
  const { path } = await orgCommands.install(orgId, itemId);
  orgsStore.set((s) => ({
    keys: { ...s.keys, [orgId]: (s.keys[orgId] ?? []).map((k) => (k.itemId === itemId ? { ...k, installedAs: path } : k)) },
  }));
  return path;
}
