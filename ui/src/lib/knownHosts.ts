import { translate } from "../i18n/i18n";
import { errorLine } from "./errors";
import { showToast } from "./toasts";
import { sshCommands, type KnownHostEntry } from "./commands/ssh";

/** A hashed host field hides its names; it can only be matched by the key, never by a host. */
export function isHashed(entry: Pick<KnownHostEntry, "hosts">): boolean {
  return entry.hosts.startsWith("|1|");
}

/** The names of a plain entry: the field split at commas, trimmed, empty ones dropped. */
export function hostNames(entry: Pick<KnownHostEntry, "hosts">): string[] {
  if (isHashed(entry)) return [];
  return entry.hosts.split(",").map((h) => h.trim()).filter((h) => h !== "");
}

/** A short name for a key algorithm: ssh-ed25519 → ED25519, ecdsa-sha2-nistp256 → ECDSA P-256. */
export function keyTypeLabel(keyType: string): string {
  const ecdsa = /^(sk-)?ecdsa-sha2-nistp(\d+)(?:@.*)?$/.exec(keyType);
  if (ecdsa) return `ECDSA${ecdsa[1] ? "-SK" : ""} P-${ecdsa[2]}`;
  const sk = /^sk-ssh-([^@]+)@/.exec(keyType);
  if (sk) return `${sk[1].toUpperCase()}-SK`;
  const bare = keyType.startsWith("ssh-") ? keyType.slice(4) : keyType;
  const at = bare.indexOf("@");
  return (at >= 0 ? bare.slice(0, at) : bare).toUpperCase();
}

export function matchesKnownHost(entry: KnownHostEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  const fields = [entry.keyType, entry.fingerprint, entry.marker ?? ""];
  if (!isHashed(entry)) fields.push(entry.hosts);
  return fields.some((f) => f.toLowerCase().includes(q));
}

export interface KnownHostSections {
  app: KnownHostEntry[];
  user: KnownHostEntry[];
  /** Neither file holds any entry (before searching). */
  empty: boolean;
}

export function knownHostSections(list: KnownHostEntry[], query: string): KnownHostSections {
  const shown = list.filter((e) => matchesKnownHost(e, query));
  return {
    app: shown.filter((e) => e.source === "app"),
    user: shown.filter((e) => e.source === "user"),
    empty: list.length === 0,
  };
}

/** The confirmation text: with the host field, except for a hashed entry whose names are hidden. */
export function forgetText(entry: KnownHostEntry): string {
  return isHashed(entry) ? translate("knownHosts.forgetText") : translate("knownHosts.forgetTextHost", { host: entry.hosts });
}

export type LoadOutcome = { list: KnownHostEntry[]; error: null } | { list: null; error: string };

export async function loadKnownHosts(): Promise<LoadOutcome> {
  try {
    return { list: await sshCommands.knownHostsList(), error: null };
  } catch (error) {
    return { list: null, error: errorLine(error) };
  }
}

/**
 * Forgets one key of the app's own file. Success answers the new list; a failure (a conflict
 * after another change of the file included) shows the error and reads both files again, so
 * that what the page shows afterwards is the current state.
 */
export async function forgetKnownHost(entry: KnownHostEntry): Promise<{ ok: boolean } & LoadOutcome> {
  try {
    const list = await sshCommands.knownHostsRemove(entry.id);
    showToast({ tone: "success", text: translate("knownHosts.forgotten") });
    return { ok: true, list, error: null };
  } catch (error) {
    showToast({ tone: "error", text: translate("knownHosts.forgetFailed"), detail: errorLine(error) });
    return { ok: false, ...(await loadKnownHosts()) };
  }
}
