import { describe, expect, it } from "vitest";
import { keyNameProblem, kindLabel, matchesKey, uniqueKeyName } from "../src/lib/keys";
import { filterLog, logCopyText, logTime } from "../src/lib/logs";
import type { SshKeyInfo } from "../src/lib/commands/ssh";
import { setLanguagePreference } from "../src/i18n/i18n";

const key = (name: string, extra: Partial<SshKeyInfo> = {}): SshKeyInfo => ({
  name, privatePath: `/h/.ssh/${name}`, publicPath: `/h/.ssh/${name}.pub`, kind: "Ed25519", algorithm: "ssh-ed25519", bits: 256,
  fingerprint: `SHA256:${name}`, comment: null, publicKey: `ssh-ed25519 AAAA ${name}`, encrypted: false, format: "openssh",
  modified: 0, usedBy: [], ...extra,
});

describe("key names", () => {
  const keys = [key("id_ed25519"), key("id_ed25519_2"), key("work")];
  it.each([
    ["", "keys.nameProblems.empty"],
    ["a".repeat(101), "keys.nameProblems.tooLong"],
    [".hidden", "keys.nameProblems.dot"],
    ["my key", "keys.nameProblems.chars"],
    ["ключ", "keys.nameProblems.chars"],
    ["id.pub", "keys.nameProblems.pub"],
    ["ID.PUB", "keys.nameProblems.pub"],
    ["Config", "keys.nameProblems.reserved"],
    ["authorized_keys2", "keys.nameProblems.reserved"],
    ["work", "keys.nameProblems.exists"],
    ["deploy@ci+1", null],
    ["a".repeat(100), null],
  ])("%j: %s", (name, want) => {
    expect(keyNameProblem(name, keys)).toBe(want);
  });

  it("a file that is listed with .pub only also takes the name", () => {
    expect(keyNameProblem("backup", [key("backup.pub")])).toBe("keys.nameProblems.exists");
  });

  it("proposes the type's file name made unique", () => {
    expect(uniqueKeyName("id_ed25519", keys)).toBe("id_ed25519_3");
    expect(uniqueKeyName("id_rsa", keys)).toBe("id_rsa");
  });

  it.each([
    [{ kind: null, bits: null }, null],
    [{ kind: "Ed25519", bits: 256 }, "Ed25519"],
    [{ kind: "Ed25519-SK", bits: 256 }, "Ed25519-SK"],
    [{ kind: "RSA", bits: 4096 }, "RSA 4096"],
    [{ kind: "ssh-foo", bits: null }, "ssh-foo"],
  ])("kind label of %j is %s", (k, want) => {
    expect(kindLabel(k)).toBe(want);
  });

  it("search looks at the name, comment, fingerprint, kind label and hosts", () => {
    const k = key("deploy", { kind: "RSA", bits: 4096, comment: "ci@build", usedBy: ["web-prod"] });
    expect(["DEPLOY", "build", "sha256:dep", "rsa 4096", "web-p", " "].map((q) => matchesKey(k, q))).toEqual([true, true, true, true, true, true]);
    expect(matchesKey(k, "db")).toBe(false);
  });
});

describe("logs", () => {
  const entries = [
    { id: 1, at: 1000, level: "info" as const, alias: "web", message: "Connected" },
    { id: 2, at: 3000, level: "error" as const, alias: "db", message: "Could not connect", detail: "timed out" },
    { id: 3, at: 3000, level: "warn" as const, message: "Key waits" },
  ];

  it("filters by level and text (message, detail, alias), newest first and the later of equal times first", () => {
    expect(filterLog(entries, "all", "").map((e) => e.id)).toEqual([3, 2, 1]);
    expect(filterLog(entries, "problems", "").map((e) => e.id)).toEqual([3, 2]);
    expect(filterLog(entries, "all", " WEB ").map((e) => e.id)).toEqual([1]);
    expect(filterLog(entries, "problems", "timed").map((e) => e.id)).toEqual([2]);
  });

  it("copies every entry oldest first, one line each", () => {
    expect(logCopyText([entries[1], entries[0]])).toBe(
      "1970-01-01T00:00:01.000Z INFO [web] Connected\n1970-01-01T00:00:03.000Z ERROR [db] Could not connect — timed out");
  });

  it("shows the date only for entries of another day", () => {
    setLanguagePreference("en");
    const now = new Date(2026, 2, 5, 12, 0, 0).getTime();
    expect(logTime(new Date(2026, 2, 5, 9, 5, 7).getTime(), now)).toBe("09:05:07");
    expect(logTime(new Date(2026, 2, 4, 23, 59, 1).getTime(), now)).toBe("03/04 23:59:01");
  });
});
