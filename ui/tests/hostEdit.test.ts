import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { calls, fakeShell } from "./fakeShell";
import {
  createGroup, defaultGroupName, deleteGroup, groupNameProblem, hostsMetaStore, moveHostMeta, normaliseMeta, parseTags,
  resetHostsMetaForTests, setHostMeta,
} from "../src/lib/hostsMeta";
import { EMPTY_META } from "../src/lib/hostRules";
import type { HostGroup, HostsMeta } from "../src/lib/commands/stores";

const group = (id: string, name: string): HostGroup => ({ id, name, color: null });

describe("metadata normalisation", () => {
  it("splits tags at commas, semicolons and line breaks, trims, cuts to 32 characters and drops repeats", () => {
    expect(parseTags("prod; db,, prod")).toEqual(["prod", "db"]);
    expect(parseTags("a\nb\r\nc")).toEqual(["a", "b", "c"]);
    expect(parseTags("x".repeat(40))).toEqual(["x".repeat(32)]);
    expect(parseTags("ё".repeat(33))[0]).toHaveLength(32);
  });

  it("turns empty texts into none, lower-cases the colour and tidies the notes", () => {
    expect(normaliseMeta({ group: " ", tags: [" "], os: null, color: " #ABCDEF ", terminalTheme: "", notes: " a\r\nb \n" }))
      .toEqual({ group: null, tags: [], os: null, color: "#abcdef", terminalTheme: null, notes: "a\nb" });
  });
});

describe("group names", () => {
  const groups = [group("1", "New group"), group("2", "New group 2")];
  it.each([
    ["   ", null, "hosts.group.nameRequired"],
    [" new group ", null, "hosts.group.nameTaken"],
    ["New group", "1", null],
    ["Web", null, null],
  ])("%j (editing %s) gives %s", (name, own, want) => {
    expect(groupNameProblem(groups, name, own)).toBe(want);
  });

  it("offers the first free default name, case ignored", () => {
    expect(defaultGroupName(groups, "New group")).toBe("New group 3");
    expect(defaultGroupName([group("1", "NEW GROUP")], "New group")).toBe("New group 2");
    expect(defaultGroupName([], "New group")).toBe("New group");
  });
});

describe("metadata writes", () => {
  let doc: HostsMeta;
  beforeEach(() => {
    resetHostsMetaForTests();
    doc = { hosts: { web: { ...EMPTY_META, tags: ["x"] } }, groups: [group("g1", "A")], updatedAt: 1 };
    hostsMetaStore.set({ doc });
    fakeShell({
      hosts_meta_set_host: ({ args }) => {
        const hosts = { ...doc.hosts };
        if (args.meta === null) delete hosts[args.alias as string];
        else hosts[args.alias as string] = args.meta as never;
        doc = { ...doc, hosts };
        return doc;
      },
      hosts_meta_set_groups: ({ args }) => {
        doc = { ...doc, groups: (args.groups as HostGroup[]).map((g, i) => (g.id === "" ? { ...g, id: `new-${i}` } : g)) };
        return doc;
      },
    });
  });
  afterEach(() => { delete window.webkit; });

  it("sends empty metadata as null, which removes the entry", async () => {
    await setHostMeta("web", { ...EMPTY_META, notes: "   " });
    expect(calls[0].args).toEqual({ alias: "web", meta: null });
    expect(hostsMetaStore.get().doc?.hosts.web).toBeUndefined();
  });

  it("a rename moves the metadata to the new alias and clears the old one in one turn", async () => {
    await moveHostMeta("web", "web-1", { ...EMPTY_META, tags: ["x"] });
    expect(calls.map((c) => [c.args.alias, c.args.meta === null])).toEqual([["web-1", false], ["web", true]]);
    expect(Object.keys(hostsMetaStore.get().doc!.hosts)).toEqual(["web-1"]);
  });

  it("a new group is the one the answer adds; deleting sends the list without it", async () => {
    const created = await createGroup(" Web ", "#46a758");
    expect(created).toEqual({ id: "new-1", name: "Web", color: "#46a758" });
    await deleteGroup("g1");
    expect(calls.at(-1)!.args.groups).toEqual([created]);
  });

  it("a group the answer does not add fails with a text", async () => {
    fakeShell({ hosts_meta_set_groups: () => doc });
    await expect(createGroup("Web", null)).rejects.toBe("group was not created");
  });
});
