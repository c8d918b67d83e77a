import { invoke, type Channel } from "../ipc";

export type SyncStatus = "signedOut" | "noVault" | "locked" | "idle" | "syncing" | "offline" | "error";
export type SyncKind = "sshConfig" | "sshKey" | "knownHosts" | "hostMeta" | "appSettings" | "snippets";
export type ItemStatus =
  | "synced" | "localChanges" | "remoteChanges" | "conflict" | "ask" | "thisPcOnly" | "missingLocal" | "deletedElsewhere"
  | "notSynced";
export type SyncPolicy = "sync" | "thisPcOnly" | "ask";
export type SyncStage = "pull" | "apply" | "push";

export interface SyncItem {
  id: string;
  kind: SyncKind;
  name: string;
  status: ItemStatus;
  policy: SyncPolicy;
  updatedAt: number | null;
  deviceName: string | null;
  /** Why a `notSynced` item is not synced: a symbolic link (its path), or a file that does not read. */
  reason?: { code: "symlink" | "unreadable"; path: string; message: string } | null;
}

export interface SyncState {
  status: SyncStatus;
  lastSyncAt: number | null;
  lastError: { kind: string; message: string } | null;
  vault: { vaultId: string; keyVersion: number; createdAt: number } | null;
  autoSync: boolean;
  items: SyncItem[];
  identityFingerprint: string | null;
  /** Set when the config's Include directives name more files than sync takes. */
  includeCap?: { limit: number; leftOut: number } | null;
}

export type SyncEvent =
  | { type: "progress"; stage: SyncStage; done: number; total: number }
  | { type: "state"; state: SyncState };

export interface ConflictRecord {
  name: string;
  local: string;
  remote: string;
  base: string | null;
}

export interface Device {
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
  lastSeenAt: number | null;
  lastSyncAt: number | null;
  current: boolean;
  revoked: boolean;
}

export interface SyncLogEntry {
  at: number;
  level: "info" | "warn" | "error";
  message: string;
}

export type MissingAction = "restore" | "stopSyncing" | "deleteEverywhere";
export type UnlockWith = { password: string } | { recoveryPhrase: string };
export type Resolution = { choice: "local" | "remote" } | { choice: "merged"; text: string };

export const syncCommands = {
  state: () => invoke<SyncState>("sync_state"),
  subscribe: (onEvent: Channel<SyncEvent>) => invoke<null>("sync_subscribe", { onEvent }),
  setup: (password: string) => invoke<{ state: SyncState; recoveryPhrase: string }>("sync_setup", { password }),
  unlock: (secret: UnlockWith) => invoke<SyncState>("sync_unlock", { ...secret }),
  lock: () => invoke<SyncState>("sync_lock"),
  now: () => invoke<SyncState>("sync_now"),
  setAuto: (enabled: boolean) => invoke<SyncState>("sync_set_auto", { enabled }),
  setPolicy: (kind: SyncKind, name: string, policy: SyncPolicy) => invoke<SyncState>("sync_set_policy", { kind, name, policy }),
  conflict: (itemId: string) => invoke<ConflictRecord>("sync_conflict", { itemId }),
  resolve: (itemId: string, resolution: Resolution) => invoke<SyncState>("sync_resolve", { itemId, ...resolution }),
  missing: (itemId: string, action: MissingAction) => invoke<SyncState>("sync_missing", { itemId, action }),
  changePassword: (current: string, next: string) => invoke<unknown>("sync_change_password", { current, next }),
  resetVault: () => invoke<SyncState>("sync_reset_vault"),
  devices: () => invoke<Device[]>("sync_devices"),
  revokeDevice: (deviceId: string) => invoke<Device[]>("sync_device_revoke", { deviceId }),
  log: () => invoke<SyncLogEntry[]>("sync_log"),
};
