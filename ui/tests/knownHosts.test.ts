import { beforeEach, describe, expect, it } from "vitest";
import { calls, fakeShell } from "./fakeShell";
import { setLanguagePreference } from "../src/i18n/i18n";
import { forgetKnownHost, forgetText, hostNames, keyTypeLabel, knownHostSections, matchesKnownHost } from "../src/lib/knownHosts";
import { toastStore } from "../src/lib/toasts";
import type { KnownHostEntry } from "../src/lib/commands/ssh";

const entry = (extra: Partial<KnownHostEntry>): KnownHostEntry => ({
  id: "app:1:0011223344556677", source: "app", hosts: "web.example", keyType: "ssh-ed25519",
  fingerprint: "SHA256:abcDEF", marker: null, line: 1, ...extra,
});
const HASHED = entry({ id: "app:2:aa", hosts: "|1|c2FsdA==|aGFzaA==", line: 2 });
const BRACKETS = entry({ id: "user:1:bb", source: "user", hosts: "[git.example]:2222, 192.0.2.7,", keyType: "ecdsa-sha2-nistp256" });
const MARKED = entry({ id: "user:3:cc", source: "user", hosts: "*.corp", marker: "@cert-authority", keyType: "ssh-rsa", line: 3 });

beforeEach(() => {
  setLanguagePreference("en");
  toastStore.set({ toasts: [] });
});

describe("known hosts rules", () => {
  it.each([
    ["ssh-ed25519", "ED25519"],
    ["ssh-rsa", "RSA"],
    ["ecdsa-sha2-nistp256", "ECDSA P-256"],
    ["ecdsa-sha2-nistp521", "ECDSA P-521"],
    ["sk-ecdsa-sha2-nistp256@openssh.com", "ECDSA-SK P-256"],
    ["sk-ssh-ed25519@openssh.com", "ED25519-SK"],
    ["ssh-ed25519-cert-v01@openssh.com", "ED25519-CERT-V01"],
    ["rsa-sha2-512", "RSA-SHA2-512"],
  ])("key type %s reads %s", (type, label) => {
    expect(keyTypeLabel(type)).toBe(label);
  });

  it("splits a plain host field at commas and keeps a hashed one hidden", () => {
    expect(hostNames(BRACKETS)).toEqual(["[git.example]:2222", "192.0.2.7"]);
    expect(hostNames(HASHED)).toEqual([]);
  });

  it.each([
    ["", [HASHED, BRACKETS, MARKED].map((e) => e.id)],
    ["  GIT.example ", [BRACKETS.id]],
    ["c2FsdA", []], // a hashed field is never searched, not even its raw text
    ["ed25519", [HASHED.id]],
    ["nistp", [BRACKETS.id]],
    ["@cert", [MARKED.id]],
    ["sha256:abc", [HASHED.id, BRACKETS.id, MARKED.id]],
  ])("search %j finds %j", (query, ids) => {
    expect([HASHED, BRACKETS, MARKED].filter((e) => matchesKnownHost(e, query)).map((e) => e.id)).toEqual(ids);
  });

  it("groups by file in list order; empty only when neither file has an entry", () => {
    const s = knownHostSections([MARKED, HASHED, BRACKETS], "");
    expect(s.app.map((e) => e.id)).toEqual([HASHED.id]);
    expect(s.user.map((e) => e.id)).toEqual([MARKED.id, BRACKETS.id]);
    expect(s.empty).toBe(false);
    expect(knownHostSections([BRACKETS], "").app).toEqual([]);
    expect(knownHostSections([BRACKETS], "zzz")).toEqual({ app: [], user: [], empty: false });
    expect(knownHostSections([], "").empty).toBe(true);
  });

  it("names the host in the confirmation, except for a hashed entry", () => {
    expect(forgetText(entry({ hosts: "a,b" }))).toMatch(/^a,b: on the next connection/);
    expect(forgetText(HASHED)).toMatch(/^On the next connection/);
  });
});

describe("forgetting a key", () => {
  it("replaces the list with the answer and shows the success toast", async () => {
    fakeShell({ known_hosts_remove: () => [BRACKETS] });
    const outcome = await forgetKnownHost(HASHED);
    expect(outcome).toEqual({ ok: true, list: [BRACKETS], error: null });
    expect(calls).toEqual([{ cmd: "known_hosts_remove", args: { id: HASHED.id } }]);
    expect(toastStore.get().toasts.map((t) => [t.tone, t.text])).toEqual([
      ["success", "Key forgotten: the app will ask about it again on the next connection."],
    ]);
  });

  it("on a conflict shows the error with kind and path, then reads the files again", async () => {
    const changed = entry({ id: "app:2:ff", line: 2, hosts: "moved.example" });
    fakeShell({
      known_hosts_remove: () => { throw { kind: "conflict", message: "/data/known_hosts" }; },
      known_hosts_list: () => [changed],
    });
    const outcome = await forgetKnownHost(HASHED);
    expect(outcome).toEqual({ ok: false, list: [changed], error: null });
    expect(calls.map((c) => c.cmd)).toEqual(["known_hosts_remove", "known_hosts_list"]);
    const [toast] = toastStore.get().toasts;
    expect(toast.tone).toBe("error");
    expect(toast.text).toBe("Could not forget the key.");
    expect(toast.detail).toBe("Another program changed the file while it was open here. /data/known_hosts");
  });

  it("when the list cannot be read afterwards, the page gets the load error", async () => {
    fakeShell({
      known_hosts_remove: () => { throw { kind: "other", message: "~/.ssh/known_hosts is read-only in Tessivar: edit it by hand" }; },
      known_hosts_list: () => { throw { kind: "io", message: "/home/u/.ssh/known_hosts is larger than 8 MiB" }; },
    });
    const outcome = await forgetKnownHost(BRACKETS);
    expect(outcome.list).toBeNull();
    expect(outcome.error).toBe("Input/output error. /home/u/.ssh/known_hosts is larger than 8 MiB");
  });
});
