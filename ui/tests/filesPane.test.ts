import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send, type Call } from "./fakeShell";
import { reloadLanguagePreference } from "../src/i18n/i18n";
import type { DirEntry, DirListing } from "../src/lib/commands/files";
import { createPane, HISTORY_LIMIT } from "../src/lib/files/paneStore";
import { bumpSourceVersions } from "../src/lib/files/transfers";
import { resetWorkspaceForTests } from "../src/lib/workspace";

const LOCAL = { kind: "local" } as const;
const REMOTE = { kind: "sftp", alias: "web", sessionId: 0 } as const;

function entry(dir: string, name: string, extra: Partial<DirEntry> = {}): DirEntry {
  const path = dir === "/" ? `/${name}` : `${dir}/${name}`;
  return { name, path, kind: "file", size: 10, modified: 0, hidden: name.startsWith("."), readonly: false, mode: 0o644, linkTarget: null, targetKind: null, ...extra };
}
const folder = (dir: string, name: string) => entry(dir, name, { kind: "directory", size: 0 });

/** A small tree the fake back end lists from. */
let tree: Record<string, DirEntry[]>;
function listing(path: string): DirListing {
  const entries = tree[path];
  if (!entries) throw { kind: "notFound", message: `${path}: No such file or directory` };
  const parent = path === "/" ? null : path.slice(0, path.lastIndexOf("/")) || "/";
  return { path, parent, entries };
}
const listCalls = () => calls.filter((c) => c.cmd === "fs_list" || c.cmd === "sftp_list").map((c) => c.args.path);

function shell(extra: Record<string, (c: Call) => unknown> = {}) {
  fakeShell({
    fs_home: () => "/home/u",
    fs_list: (c) => listing(c.args.path as string),
    fs_volumes: () => [{ name: "", mountPoint: "/", fs: "ext4", totalBytes: 100, availableBytes: 50, removable: false }],
    fs_watch: () => 7,
    fs_unwatch: () => null,
    sftp_home: () => "/home/u",
    sftp_list: (c) => listing(c.args.path as string),
    ...extra,
  });
}

const active: (() => void)[] = [];
async function started(source: typeof LOCAL | typeof REMOTE = LOCAL, hooks = {}) {
  const pane = createPane(source, undefined, hooks);
  const stop = pane.activate();
  active.push(stop);
  await flush();
  await flush();
  return { pane, stop };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
  reloadLanguagePreference();
  resetWorkspaceForTests();
  tree = {
    "/": [folder("/", "home")],
    "/home": [folder("/home", "u")],
    "/home/u": [folder("/home/u", "docs"), entry("/home/u", "a.txt"), entry("/home/u", ".rc")],
    "/home/u/docs": [folder("/home/u/docs", "sub"), entry("/home/u/docs", "x")],
    "/home/u/docs/sub": [],
    "/dots": [entry("/dots", ".a"), entry("/dots", ".b")],
  };
});
afterEach(() => {
  active.splice(0).forEach((stop) => stop());
  delete window.webkit;
});

describe("starting a pane", () => {
  it("lists the home folder quietly, hiding dot-files", async () => {
    shell();
    const { pane } = await started();
    const s = pane.get();
    expect(s.listing?.path).toBe("/home/u");
    expect(s.shown.map((e) => e.name)).toEqual(["docs", "a.txt"]);
    expect(s.back).toEqual([]);
    expect(s.volumes).toHaveLength(1);
  });

  it("lists the first volume when the home folder cannot be read, and shows the error without volumes", async () => {
    shell({ fs_home: () => { throw { kind: "other", message: "home folder: gone" }; } });
    expect((await started()).pane.get().listing?.path).toBe("/");

    shell({ fs_home: () => { throw { kind: "other", message: "home folder: gone" }; }, fs_volumes: () => [] });
    const s = (await started()).pane.get();
    expect(s.listing).toBeNull();
    expect(s.loadError).toEqual({ text: "The operation failed.", detail: "home folder: gone" });
  });

  it("shows a remote home failure as the load error", async () => {
    shell({ sftp_home: () => { throw { kind: "notConnected", message: "SSH session 0 is not connected" }; } });
    const s = (await started(REMOTE)).pane.get();
    expect(s.loadError?.text).toBe("The SSH session is closed — connect again from Connections.");
    expect(calls.some((c) => c.cmd === "fs_volumes")).toBe(false);
  });
});

describe("a folder opened while a remote pane's first listing is on its way", () => {
  // Each case settles the home folder's lookup, its listing and the user's folder in its own order.
  type Step = "home" | "homeList" | "docs";
  const cases: { name: string; order: Step[]; docs?: "fails"; home?: "fails" }[] = [
    { name: "before the home folder is known, its listing landing first", order: ["docs", "home", "homeList"] },
    { name: "before the home folder is known, the home folder landing first", order: ["home", "docs", "homeList"] },
    { name: "while the home folder is listed, which lands last", order: ["home", "docs", "homeList"] },
    { name: "while the home folder is listed, which lands first", order: ["home", "homeList", "docs"] },
    { name: "before a home lookup that fails", order: ["docs", "home"], home: "fails" },
  ];
  for (const c of cases) {
    it(`is the one shown when opened ${c.name}`, async () => {
      const home = deferred<string>();
      const homeList = deferred<DirListing>();
      const docs = deferred<DirListing>();
      shell({
        sftp_home: () => home.promise,
        sftp_list: (call) => (call.args.path === "/home/u" ? homeList.promise : docs.promise),
      });
      const pane = createPane(REMOTE);
      active.push(pane.activate());
      await flush();
      // "while the home folder is listed": the home folder is known before the user's folder is asked for.
      const early = c.name.startsWith("while");
      if (early) {
        home.resolve("/home/u");
        await flush();
      }
      const going = pane.navigate("/home/u/docs");
      for (const step of c.order) {
        if (step === "home" && !early) {
          if (c.home === "fails") home.reject({ kind: "notConnected", message: "SSH session 0 is not connected" });
          else home.resolve("/home/u");
        }
        if (step === "homeList") homeList.resolve(listing("/home/u"));
        if (step === "docs") docs.resolve(listing("/home/u/docs"));
        await flush();
        await flush();
      }
      expect(await going).toBe(true);
      const s = pane.get();
      expect(s.listing?.path).toBe("/home/u/docs");
      expect(s.loadError).toBeNull();
      expect(s.message).toBeNull();
      expect(s.back).toEqual([]);
    });
  }

  it("shows the failure of that folder over the whole pane, with Retry for it", async () => {
    const homeList = deferred<DirListing>();
    shell({ sftp_list: (call) => (call.args.path === "/home/u" ? homeList.promise : listing(call.args.path as string)) });
    const pane = createPane(REMOTE);
    active.push(pane.activate());
    await flush();
    expect(await pane.navigate("/nowhere")).toBe(false);
    homeList.resolve(listing("/home/u"));
    await flush();
    const s = pane.get();
    expect(s.listing).toBeNull();
    expect(s.loadError?.detail).toBe("/nowhere: No such file or directory");
    tree["/nowhere"] = [entry("/nowhere", "found")];
    expect(await pane.reload()).toBe(true);
    expect(pane.get().listing?.path).toBe("/nowhere");
    expect(pane.get().loadError).toBeNull();
  });
});

describe("navigation", () => {
  it("records history, goes back and forward, and forgets forward on a new navigation", async () => {
    shell();
    const { pane } = await started();
    await pane.navigate("/home/u/docs");
    await pane.navigate("/home/u/docs/sub");
    await pane.navigate("/");
    expect(pane.get().back).toEqual(["/home/u", "/home/u/docs", "/home/u/docs/sub"]);
    pane.back();
    await flush();
    expect(pane.get().listing?.path).toBe("/home/u/docs/sub");
    expect(pane.get().forward).toEqual(["/"]);
    pane.back();
    await flush();
    expect(pane.get().back).toEqual(["/home/u"]);
    expect(pane.get().forward).toEqual(["/", "/home/u/docs/sub"]);
    pane.forward();
    await flush();
    expect(pane.get().listing?.path).toBe("/home/u/docs/sub");
    await pane.navigate("/home");
    expect(pane.get().forward).toEqual([]);
  });

  it("keeps only the newest 100 steps back", async () => {
    shell();
    const { pane } = await started();
    for (let i = 0; i < HISTORY_LIMIT + 5; i++) await pane.navigate(i % 2 ? "/home/u" : "/home/u/docs");
    expect(pane.get().back).toHaveLength(HISTORY_LIMIT);
  });

  it("goes up selecting the folder left, and not past the root", async () => {
    shell();
    const { pane } = await started();
    await pane.navigate("/home/u/docs");
    pane.up();
    await flush();
    expect(pane.get().listing?.path).toBe("/home/u");
    expect([...pane.get().selection.selected]).toEqual(["/home/u/docs"]);
    await pane.navigate("/");
    const before = calls.length;
    pane.up();
    await flush();
    expect(calls.length).toBe(before);
  });

  it("keeps the listing and shows a banner when a navigation fails, and leaves history alone", async () => {
    shell();
    const { pane } = await started();
    expect(await pane.navigate("/missing")).toBe(false);
    const s = pane.get();
    expect(s.listing?.path).toBe("/home/u");
    expect(s.message?.text).toBe("File or folder not found — it may have been deleted or moved.");
    expect(s.back).toEqual([]);
    expect(s.loadError).toBeNull();
  });

  it("replaces the list by the error when a quiet reload fails, and Retry lists the folder again", async () => {
    shell();
    const { pane } = await started();
    const saved = tree["/home/u"];
    delete tree["/home/u"];
    await pane.reload();
    expect(pane.get().loadError?.text).toMatch(/not found/);
    tree["/home/u"] = saved;
    await pane.reload();
    expect(pane.get().loadError).toBeNull();
    expect(pane.get().shown).toHaveLength(2);
  });

  it("drops answers to anything but the newest request", async () => {
    const slow = deferred<DirListing>();
    shell({ fs_list: (c) => (c.args.path === "/home/u/docs" ? slow.promise : listing(c.args.path as string)) });
    const { pane } = await started();
    const first = pane.navigate("/home/u/docs");
    await pane.navigate("/");
    slow.resolve(listing("/home/u/docs"));
    expect(await first).toBe(false);
    expect(pane.get().listing?.path).toBe("/");
    expect(pane.get().back).toEqual(["/home/u"]);
  });

  it("lets no reload overtake a navigation that is still on its way", async () => {
    const slow = deferred<DirListing>();
    shell({ fs_list: (c) => (c.args.path === "/home/u/docs" ? slow.promise : listing(c.args.path as string)) });
    const { pane } = await started();
    const channel = channelOf(calls.find((c) => c.cmd === "fs_watch")!, "onEvent");
    const going = pane.navigate("/home/u/docs");
    send(channel, { type: "changed" });
    bumpSourceVersions("local");
    await flush();
    slow.resolve(listing("/home/u/docs"));
    expect(await going).toBe(true);
    expect(pane.get().listing?.path).toBe("/home/u/docs");
    await pane.reload();
    expect(listCalls().filter((p) => p === "/home/u/docs")).toHaveLength(2);
  });

  it("keeps the selection of entries that still exist on a quiet reload, and clears it on a navigation", async () => {
    shell();
    const { pane } = await started();
    pane.selectAll();
    tree["/home/u"] = tree["/home/u"].filter((e) => e.name !== "a.txt");
    await pane.reload();
    expect([...pane.get().selection.selected]).toEqual(["/home/u/docs"]);
    await pane.navigate("/home/u/docs");
    expect(pane.get().selection.selected.size).toBe(0);
  });

  it("says the folder has only hidden files, and shows them once asked; the flag is stored", async () => {
    shell();
    const { pane } = await started();
    await pane.navigate("/dots");
    expect(pane.get().shown).toHaveLength(0);
    pane.toggleHidden();
    expect(pane.get().shown.map((e) => e.name)).toEqual([".a", ".b"]);
    expect(localStorage.getItem("ovd-desktop:files:show-hidden")).toBe("true");
    expect(createPane(LOCAL).get().showHidden).toBe(true);
  });
});

describe("opening", () => {
  it("opens folders as navigations, local files with the system, and explains remote files", async () => {
    shell({ fs_open: () => { throw { kind: "other", message: "open: no application" }; } });
    const { pane } = await started();
    pane.openEntry(tree["/home/u"][1]);
    await flush();
    expect(calls.find((c) => c.cmd === "fs_open")?.args).toEqual({ path: "/home/u/a.txt" });
    expect(pane.get().message).toEqual({ text: "The operation failed.", detail: "open: no application" });

    const remote = (await started(REMOTE)).pane;
    remote.openEntry(tree["/home/u"][1]);
    expect(remote.get().message).toEqual({
      text: "To open a file from the server, copy it to this computer.",
      detail: "Drag it to the “This computer” panel or press F5",
    });
    remote.openEntry(entry("/home/u", "link", { kind: "symlink", targetKind: "directory", path: "/home/u/docs" }));
    await flush();
    expect(remote.get().listing?.path).toBe("/home/u/docs");
  });
});

describe("watching", () => {
  it("watches the current folder, reloads on changes, and stops the old watch on a new folder", async () => {
    shell();
    const { pane, stop } = await started();
    const watches = () => calls.filter((c) => c.cmd === "fs_watch");
    expect(watches().map((c) => c.args.path)).toEqual(["/home/u"]);
    const channel = channelOf(watches()[0], "onEvent");
    tree["/home/u"] = [...tree["/home/u"], entry("/home/u", "new.txt")];
    send(channel, { type: "changed" });
    await flush();
    expect(pane.get().shown.map((e) => e.name)).toContain("new.txt");
    send(channel, { type: "error", message: "overflow" });
    await pane.navigate("/home/u/docs");
    expect(watches().map((c) => c.args.path)).toEqual(["/home/u", "/home/u/docs"]);
    expect(calls.filter((c) => c.cmd === "fs_unwatch").map((c) => c.args.id)).toEqual([7]);
    const lists = listCalls().length;
    send(channel, { type: "changed" });
    await flush();
    expect(listCalls().length).toBe(lists);
    stop();
    expect(calls.filter((c) => c.cmd === "fs_unwatch")).toHaveLength(2);
  });

  it("stops a watch whose answer comes after it was stopped, even with id 0", async () => {
    const answer = deferred<number>();
    shell({ fs_watch: () => answer.promise });
    const { stop } = await started();
    stop();
    answer.resolve(0);
    await flush();
    await flush();
    expect(calls.filter((c) => c.cmd === "fs_unwatch").map((c) => c.args.id)).toEqual([0]);
  });

  it("never watches a remote folder, but reloads both kinds when a transfer touched their source", async () => {
    shell();
    const remote = (await started(REMOTE)).pane;
    const local = (await started(LOCAL)).pane;
    expect(remote.get().listing?.path).toBe("/home/u");
    expect(calls.filter((c) => c.cmd === "fs_watch")).toHaveLength(1);
    const before = listCalls().length;
    bumpSourceVersions("sftp:0", "local");
    await flush();
    expect(listCalls().length).toBe(before + 2);
    bumpSourceVersions("sftp:9");
    await flush();
    expect(listCalls().length).toBe(before + 2);
    expect(local.get().listing?.path).toBe("/home/u");
  });
});

describe("operations", () => {
  it("creates a folder and selects the path the back end answered", async () => {
    shell({ fs_create_dir: (c) => { tree["/home/u"].push(folder("/home/u", c.args.name as string)); return `/home/u/${c.args.name}`; } });
    const { pane } = await started();
    pane.setDialog({ kind: "newFolder" });
    await pane.createDir("New folder");
    expect(calls.find((c) => c.cmd === "fs_create_dir")?.args).toEqual({ parent: "/home/u", name: "New folder" });
    expect(pane.get().dialog).toBeNull();
    expect([...pane.get().selection.selected]).toEqual(["/home/u/New folder"]);
  });

  it("keeps a failed rename's dialog to the caller, and tells who held the old path", async () => {
    let renamed: string | null = null;
    shell({ fs_rename: () => { throw { kind: "alreadyExists", message: "/home/u/b: File exists" }; } });
    const { pane } = await started(LOCAL, { renamed: (p: string) => { renamed = p; } });
    const file = pane.get().shown[1];
    pane.setDialog({ kind: "rename", entry: file });
    await expect(pane.rename(file, "b")).rejects.toMatchObject({ kind: "alreadyExists" });
    expect(pane.get().dialog?.kind).toBe("rename");
    expect(renamed).toBeNull();
    shell({ fs_rename: () => "/home/u/c.txt" });
    await pane.rename(file, "c.txt");
    expect(renamed).toBe("/home/u/a.txt");
  });

  it("trashes the selection with a busy label, ignores a second trash meanwhile, and reloads", async () => {
    const answer = deferred<null>();
    shell({ fs_trash: () => answer.promise });
    const { pane } = await started();
    pane.selectAll();
    pane.setMessage({ text: "old", detail: "" });
    const run = pane.trash();
    await flush();
    expect(pane.get().busy).toBe("Moving to trash…");
    expect(pane.get().message).toBeNull();
    await pane.trash();
    expect(calls.filter((c) => c.cmd === "fs_trash")).toHaveLength(1);
    expect(calls.find((c) => c.cmd === "fs_trash")?.args).toEqual({ paths: ["/home/u/docs", "/home/u/a.txt"] });
    const lists = listCalls().length;
    answer.resolve(null);
    await run;
    expect(listCalls().length).toBe(lists + 1);
    expect(pane.get().busy).toBeNull();
  });

  it("shows a failed trash in the banner and still reloads", async () => {
    shell({ fs_trash: () => { throw { kind: "other", message: "trash: not supported here" }; } });
    const { pane } = await started();
    pane.selectAll();
    const lists = listCalls().length;
    await pane.trash();
    expect(pane.get().message).toEqual({ text: "The operation failed.", detail: "trash: not supported here" });
    expect(listCalls().length).toBe(lists + 1);
  });

  it("asks before deleting on a pane without a trash, and deletes with its own command", async () => {
    shell({ sftp_delete: () => null });
    const { pane } = await started(REMOTE);
    pane.selectAll();
    await pane.trash();
    expect(pane.get().dialog).toMatchObject({ kind: "delete" });
    expect(calls.some((c) => c.cmd === "sftp_delete")).toBe(false);
    await pane.deletePermanently(["/home/u/a.txt"]);
    expect(calls.find((c) => c.cmd === "sftp_delete")?.args).toEqual({ sessionId: 0, paths: ["/home/u/a.txt"] });
  });

  it("keeps the special bits when it sets permissions", async () => {
    shell({ sftp_chmod: () => null });
    const { pane } = await started(REMOTE);
    await pane.chmod(entry("/home/u", "a.txt", { mode: 0o4755 }), 0o754);
    await pane.chmod(entry("/home/u", "a.txt", { mode: null }), 0o600);
    expect(calls.filter((c) => c.cmd === "sftp_chmod").map((c) => c.args.mode)).toEqual([0o4754, 0o600]);
    expect([...pane.get().selection.selected]).toEqual(["/home/u/a.txt"]);
  });
});

describe("type-ahead", () => {
  it("selects the first shown entry that starts with what was typed", async () => {
    shell();
    const { pane } = await started();
    pane.typeAheadKey("D", 1000);
    expect([...pane.get().selection.selected]).toEqual(["/home/u/docs"]);
    pane.typeAheadKey("x", 1100);
    expect([...pane.get().selection.selected]).toEqual(["/home/u/docs"]);
    pane.typeAheadKey("a", 3000);
    expect([...pane.get().selection.selected]).toEqual(["/home/u/a.txt"]);
  });
});
