// Values the organization views derive from an entry.
import { compareText, translate } from "../../i18n/i18n";
import type { OrgEntry, PendingMember } from "../commands/orgs";

export type Stage = "none" | "keyChanged" | "orphaned" | "ready" | "waiting" | "notJoined";
export const STAGE_ORDER: readonly Stage[] = ["keyChanged", "ready", "orphaned", "waiting", "notJoined", "none"];
export const STAGE_TONE: Record<Stage, "muted" | "danger" | "ok" | "warn" | "info"> = {
  none: "muted", keyChanged: "danger", orphaned: "danger", ready: "ok", waiting: "warn", notJoined: "info",
};

export function stageOf(org: OrgEntry): Stage {
  if (!org.exists) return "none";
  if (org.keyChanged) return "keyChanged";
  if (org.keyHolders === 0 && !org.unlocked) return "orphaned";
  if (org.joined && org.unlocked) return "ready";
  if (org.joined) return "waiting";
  return "notJoined";
}

export function sortOrgs(orgs: readonly OrgEntry[]): OrgEntry[] {
  return [...orgs].sort((a, b) =>
    STAGE_ORDER.indexOf(stageOf(a)) - STAGE_ORDER.indexOf(stageOf(b)) || compareText(a.name, b.name));
}

export function memberName(member: PendingMember): string {
  return member.name.trim() || translate("orgs.member", { id: member.userId.slice(0, 8) });
}

/** The first letters of the first two words, upper-cased; "" when the name has no word. */
export function orgInitials(name: string): string {
  return name.trim().split(/\s+/u).filter((w) => w !== "").slice(0, 2).map((w) => Array.from(w)[0]).join("").toUpperCase();
}

const clean = (text: string) => text.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^[-.]+/, "");

/** The file name colleagues get for a key, as the back end makes it. */
export function installName(slug: string, keyName: string): string {
  return `${clean(slug) || "org"}_${clean(keyName) || "key"}`;
}
