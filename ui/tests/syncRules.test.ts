import { beforeEach, describe, expect, it } from "vitest";
import { setLanguagePreference } from "../src/i18n/i18n";
import { relativeTime } from "../src/lib/relativeTime";
import {
  attentionCounts, attentionLine, normalizePhrase, phraseWords, policyOptions, progressPercent, sortItems, syncSummary,
} from "../src/lib/sync/rules";
import { rowRange, rowTops } from "../src/lib/sync/rowWindow";
import { diffLines, diffStats, hasMarkers, markedMerge, sideBySide, splitLines } from "../src/lib/sync/diff";
import { passwordAcceptable, passwordStrength } from "../src/lib/sync/strength";
import { platformName, sortDevices } from "../src/lib/sync/devices";
import { installName, memberName, orgInitials, sortOrgs, stageOf } from "../src/lib/orgs/rules";
import type { Device, SyncItem, SyncState } from "../src/lib/commands/sync";
import type { OrgEntry } from "../src/lib/commands/orgs";

beforeEach(() => setLanguagePreference("en"));

const item = (over: Partial<SyncItem>): SyncItem => ({
  id: over.name ?? "x", kind: "sshConfig", name: "config", status: "synced", policy: "sync", updatedAt: null, deviceName: null, ...over,
});
export const STATE: SyncState = {
  status: "idle", lastSyncAt: null, lastError: null, vault: { vaultId: "v", keyVersion: 1, createdAt: 0 }, autoSync: true, items: [],
  identityFingerprint: null,
};

describe("relative time", () => {
  const at = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo, d, h, mi, s).getTime();
  it.each([
    ["59 seconds ago", at(2026, 4, 10, 12, 0), at(2026, 4, 10, 11, 59, 1), "just now"],
    ["in the future", at(2026, 4, 10, 12, 0), at(2026, 4, 10, 12, 30), "just now"],
    ["30 minutes across midnight", at(2026, 4, 10, 0, 10), at(2026, 4, 9, 23, 40), "30 min ago"],
    ["two and a half hours across midnight", at(2026, 4, 10, 1, 0), at(2026, 4, 9, 22, 30), "yesterday at 22:30"],
    ["5 hours today", at(2026, 4, 10, 18, 0), at(2026, 4, 10, 13, 0), "5 h ago"],
    ["7 hours today", at(2026, 4, 10, 18, 0), at(2026, 4, 10, 11, 0), "today at 11:00"],
    ["two days ago", at(2026, 4, 10, 18, 0), at(2026, 4, 8, 11, 0), "05/08/2026"],
  ])("%s", (_name, now, then, text) => {
    expect(relativeTime(then, now)).toBe(text);
  });
  it("says never for none", () => expect(relativeTime(null, 0)).toBe("never"));
});

describe("unlock phrase", () => {
  it("drops list numbers and counts only words", () => {
    const words = Array.from({ length: 24 }, (_, i) => `w${"abcdefghijklmnopqrstuvwx"[i]}`);
    const numbered = words.map((w, i) => `${i + 1}${i % 2 ? ")" : "."} ${w.toUpperCase()}`).join("\n");
    const normal = normalizePhrase(numbered);
    expect(normal).toBe(words.join(" "));
    expect(phraseWords(normal)).toHaveLength(24);
    expect(phraseWords(normalizePhrase(words.slice(1).join(" , ")))).toHaveLength(23);
    expect(phraseWords(normalizePhrase("  \n "))).toEqual([]);
  });
});

describe("sync state values", () => {
  it("progress of stage apply at 5 of 10 is 50 %, none without a total", () => {
    expect(progressPercent({ stage: "apply", done: 5, total: 10 })).toBe(50);
    expect(progressPercent({ stage: "push", done: 20, total: 10 })).toBe(100);
    expect(progressPercent({ stage: "pull", done: 0, total: 0 })).toBeNull();
    expect(progressPercent(null)).toBeNull();
  });

  it("two conflicts and a missing file: the waiting line and the attention row", () => {
    const items = [item({ name: "a", status: "conflict" }), item({ name: "b", status: "conflict" }), item({ name: "c", status: "missingLocal" }), item({ name: "d" })];
    const state = { ...STATE, items };
    expect(syncSummary(state, Date.now())).toEqual({ text: "Needs a decision: 3", tone: "warn" });
    expect(attentionLine(attentionCounts(items))).toBe("Your decision is needed: 2 conflicts · 1 file deleted here");
    expect(attentionLine(attentionCounts([]))).toBeNull();
  });

  it("summary by status", () => {
    const now = Date.now();
    expect(syncSummary(null, now)).toEqual({ text: "Syncing…", tone: "muted" });
    expect(syncSummary(null, now, "Input/output error. state.json")).toEqual({ text: "Input/output error. state.json", tone: "error" });
    expect(syncSummary({ ...STATE, status: "signedOut" }, now).text).toBe("Sync is not set up");
    expect(syncSummary({ ...STATE, status: "locked" }, now)).toEqual({ text: "Vault is locked", tone: "warn" });
    expect(syncSummary({ ...STATE, status: "error" }, now).tone).toBe("error");
    expect(syncSummary({ ...STATE, lastSyncAt: now - 1000 }, now)).toEqual({ text: "Synced · just now", tone: "ok" });
  });

  it("sorts attention first, then kind, then name with numbers by value", () => {
    const sorted = sortItems([
      item({ kind: "sshKey", name: "id_10" }), item({ kind: "sshKey", name: "id_2" }), item({ kind: "snippets", name: "snippets", status: "missingLocal" }),
      item({ kind: "hostMeta", name: "hosts", status: "ask" }), item({ kind: "knownHosts", name: "known_hosts", status: "conflict" }), item({ name: "config" }),
    ]).map((i) => i.name);
    expect(sorted).toEqual(["known_hosts", "hosts", "snippets", "config", "id_2", "id_10"]);
  });

  it("policy choices: keys may ask, a current policy outside the list stays", () => {
    expect(policyOptions("sshKey", "sync")).toEqual(["sync", "thisPcOnly", "ask"]);
    expect(policyOptions("sshConfig", "sync")).toEqual(["sync", "thisPcOnly"]);
    expect(policyOptions("snippets", "ask")).toEqual(["sync", "thisPcOnly", "ask"]);
  });
});

describe("conflict diff", () => {
  it("one changed middle line: one changed row, stats 1 and 1, merge with markers", () => {
    const rows = sideBySide(diffLines(splitLines("a\nb\nc\n"), splitLines("a\nB\nc\n")));
    expect(rows.map((r) => r.kind)).toEqual(["same", "changed", "same"]);
    expect(rows[1]).toEqual({ kind: "changed", left: { line: 2, text: "b" }, right: { line: 2, text: "B" } });
    expect(diffStats(rows)).toEqual({ local: 1, remote: 1 });
    expect(markedMerge("a\nb\nc\n", "a\nB\nc\n", "this computer", "other device"))
      .toBe("a\n<<<<<<< this computer\nb\n=======\nB\n>>>>>>> other device\nc\n");
  });

  it("equal texts merge without markers; a missing final line feed changes nothing", () => {
    expect(markedMerge("x\ny\n", "x\ny\n", "l", "r")).toBe("x\ny\n");
    expect(hasMarkers(markedMerge("x\ny\n", "x\ny\n", "l", "r"))).toBe(false);
    expect(diffLines(splitLines("x\ny"), splitLines("x\r\ny\n")).every((o) => o.type === "same")).toBe(true);
    expect(splitLines("")).toEqual([]);
  });

  it("pairs removed and added lines in order and numbers each side on its own", () => {
    const rows = sideBySide(diffLines(["k", "a1", "a2", "z"], ["k", "b1", "z", "extra"]));
    expect(rows.map((r) => [r.kind, r.left?.line ?? null, r.right?.line ?? null])).toEqual([
      ["same", 1, 1], ["changed", 2, 2], ["removed", 3, null], ["same", 4, 3], ["added", null, 4],
    ]);
    expect(diffStats(rows)).toEqual({ local: 2, remote: 2 });
  });

  it("above 4,000,000 pairs it lists everything as removed then added", () => {
    const a = Array.from({ length: 2000 }, (_, i) => `line ${i}`);
    const b = [...a, "one more"];
    const ops = diffLines(a, b);
    expect(ops).toHaveLength(4001);
    expect(ops.slice(0, 2000).every((o) => o.type === "removed")).toBe(true);
    expect(ops.slice(2000).every((o) => o.type === "added")).toBe(true);
  });

  it("a lone ======= line still counts as a marker", () => {
    expect(hasMarkers("keep\n=======\n")).toBe(true);
    expect(hasMarkers("<<<<<<<no space\n==== \n")).toBe(false);
    expect(hasMarkers(">>>>>>> other device")).toBe(true);
  });
});

describe("password strength", () => {
  it.each([
    ["a varied 12-character password", "Kv7#pLm2!xQz", 4],
    ["a common word", "MyPassword2024!!", 0],
    ["nine characters", "Xq7#Lm2!z", 2],
    ["empty", "", 0],
  ])("%s", (_name, password, score) => {
    expect(passwordStrength(password).score).toBe(score);
  });

  it("gives the hints in rule order", () => {
    expect(passwordStrength("").hints).toEqual(["At least 10 characters"]);
    expect(passwordStrength("abcd").hints).toEqual([
      "At least 10 characters", "Avoid repeats and sequences like 1234 or qwerty", "Add capital letters, digits or symbols — or a few words",
    ]);
    expect(passwordStrength("qwerty12345").hints).toContain("Don't use common passwords");
    expect(passwordStrength("zzz").hints).toContain("Avoid repeats and sequences like 1234 or qwerty");
  });

  it("counts Cyrillic letters in the pool and sequences of the Russian rows", () => {
    expect(passwordStrength("ёжик в тумане идёт домой").score).toBeGreaterThanOrEqual(3);
    expect(passwordStrength("фыва-Дом-42-лес").hints).toContain("Avoid repeats and sequences like 1234 or qwerty");
    expect(passwordAcceptable("Kv7#pLm2!xQz")).toBe(true);
    expect(passwordAcceptable("Xq7#Lm2!z")).toBe(false);
  });
});

describe("devices", () => {
  const dev = (over: Partial<Device>): Device => ({
    deviceId: over.name ?? "d", name: "d", platform: "linux", appVersion: "1.0", lastSeenAt: null, lastSyncAt: null, current: false, revoked: false, ...over,
  });
  it("this computer first, revoked last however recent, then by last activity", () => {
    const order = sortDevices([
      dev({ name: "old", lastSyncAt: 10 }), dev({ name: "revoked", revoked: true, lastSeenAt: 9999 }), dev({ name: "seen", lastSeenAt: 50 }),
      dev({ name: "never" }), dev({ name: "me", current: true }), dev({ name: "synced", lastSyncAt: 40 }),
    ]).map((d) => d.name);
    expect(order).toEqual(["me", "seen", "synced", "old", "never", "revoked"]);
  });
  it("names platforms case-insensitively and keeps other words", () => {
    expect(platformName("MACOS")).toBe("macOS");
    expect(platformName("ios")).toBe("iOS");
    expect(platformName("haiku")).toBe("haiku");
  });
});

describe("organizations", () => {
  const org = (over: Partial<OrgEntry>): OrgEntry => ({
    orgId: over.name ?? "o", name: "o", slug: "o", exists: true, joined: true, unlocked: true, canEdit: false, keyCount: 0, pendingMembers: [],
    keyChanged: false, keyHolders: 1, ...over,
  });
  it("stages, first match wins", () => {
    expect(stageOf(org({ exists: false, keyChanged: true }))).toBe("none");
    expect(stageOf(org({ keyChanged: true, joined: false, unlocked: false, keyHolders: 0 }))).toBe("keyChanged");
    expect(stageOf(org({ keyHolders: 0, unlocked: true }))).toBe("ready");
    expect(stageOf(org({ keyHolders: 0, unlocked: false }))).toBe("orphaned");
    expect(stageOf(org({ unlocked: false }))).toBe("waiting");
    expect(stageOf(org({ joined: false, unlocked: false }))).toBe("notJoined");
  });
  it("sorts by stage, then by name", () => {
    const names = sortOrgs([
      org({ name: "none", exists: false }), org({ name: "b ready" }), org({ name: "a ready" }), org({ name: "changed", keyChanged: true }),
      org({ name: "waiting", unlocked: false }),
    ]).map((o) => o.name);
    expect(names).toEqual(["changed", "a ready", "b ready", "waiting", "none"]);
  });
  it("member names, initials and the install name", () => {
    expect(memberName({ userId: "0123456789abcdef", name: "  ", fingerprint: "", status: "new", oldFingerprint: null })).toBe("Member 01234567");
    expect(memberName({ userId: "u", name: " Ada ", fingerprint: "", status: "new", oldFingerprint: null })).toBe("Ada");
    expect(orgInitials("acme")).toBe("A");
    expect(orgInitials("north wind traders")).toBe("NW");
    expect(orgInitials("  ")).toBe("");
    expect(installName("Acme Corp!", "id ed25519")).toBe("Acme-Corp-_id-ed25519");
    expect(installName("..-x", ".hidden")).toBe("x_hidden");
    expect(installName("", "---")).toBe("org_key");
  });
});

describe("the drawn rows of a long list", () => {
  // Rows 10, 20, 10 and 30 tall with a divider of 1 below all but the last: tops 0, 11, 32, 43; 73 in all.
  const tops = rowTops([10, 20, 10, 30], 1);
  it("places every row below the ones before it and their dividers", () => {
    expect(tops).toEqual([0, 11, 32, 43, 73]);
    expect(rowTops([], 1)).toEqual([0]);
  });
  it.each([
    ["the whole list", -100, 200, [0, 4]],
    ["one pixel of the first row", 0, 1, [0, 1]],
    ["a divider belongs to the row above it", 10, 11, [0, 1]],
    ["from the second row's first pixel", 11, 12, [1, 2]],
    ["across two rows", 20, 40, [1, 3]],
    ["the last pixel", 72, 73, [3, 4]],
    ["below the list", 73, 500, [0, 0]],
    ["above the list", -50, 0, [0, 0]],
    ["an empty span", 20, 20, [0, 0]],
  ] as const)("%s", (_, from, to, range) => {
    expect(rowRange(tops, from, to)).toEqual(range);
  });
  it("an empty list has no rows to draw", () => {
    expect(rowRange(rowTops([], 1), -10, 10)).toEqual([0, 0]);
  });
});
