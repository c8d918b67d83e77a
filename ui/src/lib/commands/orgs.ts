import { invoke } from "../ipc";

export interface PendingMember {
  userId: string;
  name: string;
  fingerprint: string;
  status: "new" | "changed" | "known";
  oldFingerprint: string | null;
}

export interface OrgEntry {
  orgId: string;
  name: string;
  slug: string;
  exists: boolean;
  joined: boolean;
  unlocked: boolean;
  canEdit: boolean;
  keyCount: number;
  pendingMembers: PendingMember[];
  keyChanged: boolean;
  keyHolders: number;
}

export interface OrgKey {
  itemId: string;
  name: string;
  algorithm: string;
  fingerprint: string;
  comment: string;
  addedBy: string;
  updatedAt: number;
  installedAs: string | null;
}

export interface Approval {
  userId: string;
  fingerprint: string;
}

export const orgCommands = {
  list: () => invoke<OrgEntry[]>("org_list"),
  create: (orgId: string) => invoke<OrgEntry>("org_vault_create", { orgId }),
  join: (orgId: string) => invoke<OrgEntry>("org_vault_join", { orgId }),
  trustKey: (orgId: string) => invoke<OrgEntry>("org_vault_trust_key", { orgId }),
  recreate: (orgId: string) => invoke<OrgEntry>("org_vault_recreate", { orgId }),
  sync: (orgId: string, approve: Approval[]) => invoke<OrgEntry>("org_vault_sync", { orgId, approve }),
  keys: (orgId: string) => invoke<OrgKey[]>("org_keys", { orgId }),
  addKey: (orgId: string, keyName: string) => invoke<OrgKey[]>("org_key_add", { orgId, keyName }),
  removeKey: (orgId: string, itemId: string) => invoke<OrgKey[]>("org_key_remove", { orgId, itemId }),
  install: (orgId: string, itemId: string) => invoke<{ path: string }>("org_key_install", { orgId, itemId }),
};
