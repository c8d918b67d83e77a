// Values the sync views derive from a sync state: which statuses count as set up, what needs
// the user, titles, order, the progress figure and the unlock phrase as it is sent.
import { compareText, translate } from "../../i18n/i18n";
import { relativeTime } from "../relativeTime";
import type { ItemStatus, SyncItem, SyncKind, SyncPolicy, SyncStage, SyncState, SyncStatus } from "../commands/sync";

const ACTIVE: readonly SyncStatus[] = ["idle", "syncing", "offline", "error", "locked"];
export const ATTENTION: readonly ItemStatus[] = ["conflict", "ask", "missingLocal"];
export const KIND_ORDER: readonly SyncKind[] = ["sshConfig", "sshKey", "knownHosts", "hostMeta", "appSettings", "snippets"];
export const STAGES: readonly SyncStage[] = ["pull", "apply", "push"];
export const PHRASE_WORDS = 24;

/** A vault exists and belongs to this account. Offline or failing before any vault header is
 * known means only that the service could not be asked whether one exists. */
export const isActive = (state: Pick<SyncState, "status" | "vault">): boolean =>
  ACTIVE.includes(state.status) && (state.vault !== null || (state.status !== "offline" && state.status !== "error"));

export const isAttention = (status: ItemStatus): boolean => ATTENTION.includes(status);

export interface AttentionCounts {
  conflict: number;
  ask: number;
  missingLocal: number;
}

export function attentionCounts(items: readonly SyncItem[]): AttentionCounts {
  const counts: AttentionCounts = { conflict: 0, ask: 0, missingLocal: 0 };
  for (const item of items) if (isAttention(item.status)) counts[item.status as keyof AttentionCounts]++;
  return counts;
}

export const attentionTotal = (c: AttentionCounts): number => c.conflict + c.ask + c.missingLocal;

/** "Your decision is needed: 2 conflicts · 1 file deleted here", or null with nothing to decide. */
export function attentionLine(c: AttentionCounts): string | null {
  const parts: string[] = [];
  if (c.conflict > 0) parts.push(translate("sync.banner.conflicts", { count: c.conflict }));
  if (c.ask > 0) parts.push(translate("sync.banner.asks", { count: c.ask }));
  if (c.missingLocal > 0) parts.push(translate("sync.banner.missing", { count: c.missingLocal }));
  return parts.length ? translate("sync.banner.attention", { list: parts.join(" · ") }) : null;
}

export function itemTitle(item: { kind: SyncKind; name: string }): string {
  if (item.kind === "sshConfig" || item.kind === "sshKey" || item.kind === "knownHosts") return `~/.ssh/${item.name}`;
  return translate(`sync.itemTitle.${item.kind}`);
}

export const ITEM_TONE: Record<ItemStatus, "ok" | "info" | "danger" | "warn" | "muted"> = {
  synced: "ok", localChanges: "info", remoteChanges: "info", conflict: "danger", ask: "warn", thisPcOnly: "muted",
  missingLocal: "warn", deletedElsewhere: "muted", notSynced: "warn",
};

/** The reason line of a `notSynced` item, in the interface language. */
export function itemReason(item: SyncItem): string | null {
  if (item.status !== "notSynced" || !item.reason) return null;
  if (item.reason.code === "symlink") return translate("sync.items.reasonSymlink", { path: item.reason.path });
  return translate("sync.items.reasonUnreadable", { message: item.reason.message });
}

/** Attention first (conflict, ask, missing), then by kind, then by name with digit runs compared by value. */
export function sortItems(items: readonly SyncItem[]): SyncItem[] {
  const rank = (s: ItemStatus) => {
    const i = ATTENTION.indexOf(s);
    return i < 0 ? ATTENTION.length : i;
  };
  return [...items].sort((a, b) =>
    rank(a.status) - rank(b.status) ||
    KIND_ORDER.indexOf(a.kind) - KIND_ORDER.indexOf(b.kind) ||
    compareText(a.name, b.name, { numeric: true }));
}

export type ItemFilter = "all" | "attention" | "keys";

export function filterItems(items: readonly SyncItem[], filter: ItemFilter): SyncItem[] {
  if (filter === "attention") return items.filter((i) => isAttention(i.status));
  if (filter === "keys") return items.filter((i) => i.kind === "sshKey");
  return [...items];
}

/** The choices of a policy select: keys may also ask; a current policy outside the list is kept at the end. */
export function policyOptions(kind: SyncKind, current: SyncPolicy): SyncPolicy[] {
  const options: SyncPolicy[] = kind === "sshKey" ? ["sync", "thisPcOnly", "ask"] : ["sync", "thisPcOnly"];
  if (!options.includes(current)) options.push(current);
  return options;
}

/** Percent of a pass: each stage is a third; null without a total (the bar is indeterminate). */
export function progressPercent(progress: { stage: SyncStage; done: number; total: number } | null): number | null {
  if (!progress || !(progress.total > 0)) return null;
  const index = Math.max(0, STAGES.indexOf(progress.stage));
  return Math.round(((index + Math.min(1, progress.done / progress.total)) / 3) * 100);
}

/** Lower case; list numbers ("1." "2)") dropped; everything but a–z is one space between words. */
export function normalizePhrase(text: string): string {
  return text
    .toLowerCase()
    .replace(/(^|\s)\d+[.)]/g, "$1 ")
    .replace(/[^a-z]+/g, " ")
    .trim();
}

export function phraseWords(normalized: string): string[] {
  return normalized === "" ? [] : normalized.split(" ");
}

export type Tone = "muted" | "warn" | "busy" | "error" | "ok";

/** The account card's second line; a state that could not be read shows its error, never "Syncing…". */
export function syncSummary(state: SyncState | null, now: number, loadError: string | null = null): { text: string; tone: Tone } {
  if (state === null && loadError !== null) return { text: loadError, tone: "error" };
  if (state === null) return { text: translate("sync.status.syncing.title"), tone: "muted" };
  switch (state.status) {
    case "signedOut":
    case "noVault":
      return { text: translate("sync.status.noVault.title"), tone: "muted" };
    case "locked":
    case "offline":
      return { text: translate(`sync.status.${state.status}.title`), tone: "warn" };
    case "syncing":
      return { text: translate("sync.status.syncing.title"), tone: "busy" };
    case "error":
      return { text: translate("sync.status.error.title"), tone: "error" };
    default: {
      const waiting = attentionTotal(attentionCounts(state.items));
      if (waiting > 0) return { text: translate("shell.account.waiting", { count: waiting }), tone: "warn" };
      return { text: translate("shell.account.synced", { when: relativeTime(state.lastSyncAt, now) }), tone: "ok" };
    }
  }
}
