// Guarded access to the web view's local storage: a storage that is missing or refuses
// (private mode, quota) is never an error; the caller's default applies.

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // The in-memory value holds for the session.
  }
}

/** Reads a plain-text value that must be one of `allowed`; anything else gives the fallback. */
export function readChoice<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  const value = readText(key);
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** Reads a JSON value; a missing key, unparsable text or a value the check refuses gives the fallback. */
export function readJson<T>(key: string, fallback: T, check?: (value: unknown) => value is T): T {
  const text = readText(key);
  if (text === null) return fallback;
  try {
    const value: unknown = JSON.parse(text);
    if (check && !check(value)) return fallback;
    return value as T;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

export const StorageKeys = {
  locale: "tessivar:locale",
  theme: "ovd-desktop:theme",
  accent: "ovd-desktop:accent",
  terminalPanel: "ovd-desktop:terminal:panel",
  filesShowHidden: "ovd-desktop:files:show-hidden",
  diag: "tessivar:diag",
  connectionsPage: "connections.page",
  connectionsLogsTab: "connections.logsTab",
  connectionsHostsView: "connections.hostsView",
  connectionsConfigMode: "connections.configMode",
  wtRecentEmoji: "wt.recentEmoji",
  wtRestartHintHidden: "wt.restartHintHidden",
} as const;
