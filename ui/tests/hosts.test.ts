import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { calls, deferred, fakeShell, flush } from "./fakeShell";
import { addressLine, contrastText, groupCounts, guessOs, hostsPageContent, matchesSearch, notSupported } from "../src/lib/hostRules";
import { hostsMetaStore, loadHostsMeta, resetHostsMetaForTests, updateHostMeta } from "../src/lib/hostsMeta";
import type { SshHost } from "../src/lib/commands/ssh";
import type { HostsMeta } from "../src/lib/commands/stores";

const host = (alias: string, extra: Partial<SshHost> = {}): SshHost => ({
  alias, hostname: `${alias}.example`, port: 22, user: null, identityFiles: [], identitiesOnly: false,
  proxyJump: null, proxyCommand: null, serverAliveInterval: null, serverAliveCountMax: null, ...extra,
});
const meta = (group: string | null, tags: string[] = []) => ({ group, tags, os: null, color: null, terminalTheme: null, notes: "" });

describe("host display rules", () => {
  it.each([
    ["db-win2019", "x", "windows"],
    ["winterfell", "x", null],
    ["win-dc", "x", "windows"],
    ["ec2-web", "x", "aws"],
    ["web", "ip-10-0-0-1.eu-west-1.compute.amazonaws.com", "aws"],
    ["ubuntu-arch", "x", "ubuntu"],
    ["my-arch", "x", "arch"],
    ["monarchy", "x", null],
    ["build-k8s-1", "x", "docker"],
    ["rpi4", "x", "raspberry"],
    ["grpio", "x", null],
    ["home-rpi", "x", "raspberry"],
    ["mac-mini", "x", "macos"],
    ["Fedora-Box", "x", "fedora"],
  ])("alias %s host %s guesses %s", (alias, hostname, os) => {
    expect(guessOs(alias, hostname)).toBe(os);
  });

  it.each([
    [{ user: null, hostname: "h", port: 22 }, "h"],
    [{ user: "root", hostname: "h", port: 22 }, "root@h"],
    [{ user: "u", hostname: "h", port: 2222 }, "u@h:2222"],
    [{ user: null, hostname: "::1", port: 2200 }, "::1:2200"],
  ])("address line of %j is %s", (h, line) => {
    expect(addressLine(h)).toBe(line);
  });

  it("names ProxyJump before ProxyCommand and nothing for a plain host", () => {
    expect(notSupported(host("a", { proxyJump: "j", proxyCommand: "nc %h %p" }))).toBe("ProxyJump");
    expect(notSupported(host("a", { proxyCommand: "nc %h %p" }))).toBe("ProxyCommand");
    expect(notSupported(host("a"))).toBeNull();
  });

  it.each([["#ffffff", "#000000"], ["#000000", "#ffffff"], ["#ff9900", "#000000"], ["#0078d4", "#000000"], ["#c70036", "#ffffff"], ["red", "#ffffff"], [null, "#ffffff"]])(
    "text on %s is %s", (bg, fg) => { expect(contrastText(bg)).toBe(fg); },
  );
});

describe("search and grouping", () => {
  const doc: HostsMeta = {
    updatedAt: 1,
    groups: [{ id: "g1", name: "Production", color: null }, { id: "g2", name: "Lab", color: "#ff0000" }],
    hosts: {
      api: meta("g1", ["prod"]),
      cache: meta("g2"),
      edge: meta(null, ["prod", "eu"]),
      ghost: meta("gone"),
    },
  };
  const hosts = ["api", "cache", "edge", "ghost", "plain"].map((a) => host(a));
  const aliases = (list: SshHost[]) => list.map((h) => h.alias);

  it.each([
    ["", null, ["g1", "g2"], ["edge", "ghost", "plain"]],
    ["prod", null, ["g1"], ["api", "edge"]],
    ["  LAB ", null, ["g2"], ["cache"]],
    ["", "g1", [], ["api"]],
    ["cache", "g1", [], []],
    ["", "vanished", ["g1", "g2"], ["edge", "ghost", "plain"]],
    ["zzz", null, [], []],
  ])("query %j in group %s shows groups %j and hosts %j", (query, group, groups, shown) => {
    const content = hostsPageContent(hosts, doc, query, group);
    expect(content.groups.map((g) => g.id)).toEqual(groups);
    expect(aliases(content.hosts)).toEqual(shown);
  });

  it("matches alias, host name, user, tags and group name, case-insensitively", () => {
    const h = host("Web-1", { hostname: "10.1.2.3", user: "Deploy" });
    const d: HostsMeta = { updatedAt: 0, groups: [{ id: "g", name: "Edge Nodes", color: null }], hosts: { "Web-1": meta("g", ["Blue"]) } };
    for (const q of ["web", "10.1.2", "deploy", "blue", "edge nodes"]) expect(matchesSearch(h, d, q)).toBe(true);
    expect(matchesSearch(h, d, "green")).toBe(false);
    expect(matchesSearch(h, null, "blue")).toBe(false);
  });

  it("counts hosts per group, ignoring unknown group ids", () => {
    expect(Object.fromEntries(groupCounts(hosts, doc))).toEqual({ g1: 1, g2: 1 });
  });

  it("with every host grouped the top level lists groups and no hosts", () => {
    const grouped = hostsPageContent([host("api"), host("cache")], doc, "", null);
    expect(grouped.groups).toHaveLength(2);
    expect(grouped.hosts).toEqual([]);
  });
});

describe("metadata write queue", () => {
  beforeEach(() => resetHostsMetaForTests());
  afterEach(() => { delete window.webkit; });
  const empty: HostsMeta = { hosts: {}, groups: [{ id: "g", name: "G", color: null }], updatedAt: 0 };

  it("runs writes one after the other, each built on the document of its turn; a failure does not stop the next", async () => {
    const first = deferred<HostsMeta>();
    let n = 0;
    fakeShell({
      hosts_meta_get: () => empty,
      hosts_meta_set_host: (c) => {
        n++;
        if (n === 1) return first.promise;
        const alias = c.args.alias as string;
        return { ...hostsMetaStore.get().doc!, hosts: { ...hostsMetaStore.get().doc!.hosts, [alias]: c.args.meta } };
      },
    });
    await loadHostsMeta();
    const a = updateHostMeta("a", { group: "g" });
    const b = updateHostMeta("a", { tags: ["x"] });
    await flush();
    expect(calls.filter((c) => c.cmd === "hosts_meta_set_host")).toHaveLength(1);
    first.resolve({ ...empty, hosts: { a: meta("g") } });
    await a;
    await b;
    const sets = calls.filter((c) => c.cmd === "hosts_meta_set_host").map((c) => c.args);
    expect(sets[1]).toEqual({ alias: "a", meta: meta("g", ["x"]) });
    expect(hostsMetaStore.get().doc?.hosts.a).toEqual(meta("g", ["x"]));
  });

  it("a failed write leaves the document and the next write runs on it", async () => {
    let n = 0;
    fakeShell({
      hosts_meta_get: () => empty,
      hosts_meta_set_host: (c) => {
        if (++n === 1) throw { kind: "invalidName", message: "host alias" };
        return { ...empty, hosts: { [c.args.alias as string]: c.args.meta } };
      },
    });
    await loadHostsMeta();
    const a = updateHostMeta("bad", { os: "linux" });
    const b = updateHostMeta("ok", { os: "linux" });
    await expect(a).rejects.toEqual({ kind: "invalidName", message: "host alias" });
    await b;
    expect(Object.keys(hostsMetaStore.get().doc!.hosts)).toEqual(["ok"]);
    expect(hostsMetaStore.get().error).toBeNull();
  });

  it("a merge that empties an entry removes it; a failed load keeps the document with the error line", async () => {
    let fail = false;
    fakeShell({
      hosts_meta_get: () => { if (fail) throw { kind: "other", message: "/x: bad json" }; return { ...empty, hosts: { a: meta("g") } }; },
      hosts_meta_set_host: () => empty,
    });
    await loadHostsMeta();
    await updateHostMeta("a", { group: null });
    expect(calls.at(-1)?.args).toEqual({ alias: "a", meta: null });
    fail = true;
    await loadHostsMeta();
    expect(hostsMetaStore.get().doc).toEqual(empty);
    expect(hostsMetaStore.get().error).toBe("The operation failed. /x: bad json");
  });
});
