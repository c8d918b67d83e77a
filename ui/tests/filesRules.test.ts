import { beforeEach, describe, expect, it } from "vitest";
import { reloadLanguagePreference } from "../src/i18n/i18n";
import type { DirEntry, Volume } from "../src/lib/commands/files";
import { paneKey, type KeyInput } from "../src/lib/files/keys";
import {
  compareNames, crumbs, formatMode, nameKey, nameKeys, nameKeysAgree, formatSize, nextSort, sortEntries, visibleEntries, volumeLongLabel, volumeOf, volumeShortLabel,
} from "../src/lib/files/listing";
import { nameProblem, stemEnd } from "../src/lib/files/names";
import {
  exactly, moveCursor, NO_SELECTION, pressRow, prune, releaseRow, secondaryRow, typeAhead, typeAheadMatch, type Selection,
} from "../src/lib/files/selection";
import { jobPercent, jobTitle, remainingText, runningStatus } from "../src/lib/files/transferText";
import type { TransferJob } from "../src/lib/files/transferJob";

function lang(l: "en" | "ru") {
  localStorage.setItem("tessivar:locale", l);
  reloadLanguagePreference();
}
beforeEach(() => lang("en"));

export function entry(name: string, extra: Partial<DirEntry> = {}): DirEntry {
  return {
    name, path: `/d/${name}`, kind: "file", size: 0, modified: null, hidden: name.startsWith("."), readonly: false,
    mode: 0o644, linkTarget: null, targetKind: null, ...extra,
  };
}
const dir = (name: string, extra: Partial<DirEntry> = {}) => entry(name, { kind: "directory", ...extra });

describe("name rules", () => {
  it.each([
    ["  ", "linux", "empty"],
    ["\u3000\u0085", "linux", "empty"],
    [".", "linux", "reserved"],
    ["..", "linux", "reserved"],
    ["a".repeat(256), "linux", "tooLong"],
    ["я".repeat(127) + "ab", "linux", "tooLong"],
    ["€".repeat(85), "linux", null],
    ["a/b", "linux", "slash"],
    ["a\u0000b", "linux", "slash"],
    ["...", "linux", null],
    [" lead and trail ", "linux", null],
    ["report.", "linux", null],
    ["con.txt", "linux", null],
    ["report.", "windows", "trailing"],
    ["name ", "windows", "trailing"],
    ["con.txt", "windows", "windowsReserved"],
    ["LPT9", "windows", "windowsReserved"],
    ["com0", "windows", null],
    ["nul .tar.gz", "windows", "windowsReserved"],
    ["a:b", "windows", "windowsChars"],
    ["tab\there", "windows", "windowsChars"],
    ["ok name", "windows", null],
    ["ok name", "macos", null],
    ["report.", "macos", null],
  ] as const)("%j on %s gives %s", (name, os, problem) => {
    expect(nameProblem(name, os)).toBe(problem);
  });

  it("selects the stem up to the last dot, unless that dot starts the name", () => {
    expect(["archive.tar.gz", ".bashrc", "README", "a.b"].map((n) => n.slice(0, stemEnd(n)))).toEqual(["archive.tar", ".bashrc", "README", "a"]);
  });
});

describe("sizes, modes and dates", () => {
  it.each([
    [0, "0 B"], [-5, "0 B"], [NaN, "0 B"], [Infinity, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536 * 1024, "1.5 MB"],
    [30 * 1024 ** 2, "30.0 MB"], [2 ** 60, "1,024.0 PB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("writes fractions in the interface language", () => {
    lang("ru");
    expect(formatSize(1536 * 1024)).toBe("1,5 MB");
  });

  it("shows the nine permission bits, owner first", () => {
    expect([0o755, 0o4754, 0o600, 0, null].map(formatMode)).toEqual(["rwxr-xr-x", "rwxr-xr--", "rw-------", "---------", ""]);
  });
});

describe("sorting", () => {
  const list = [
    entry("b10", { size: 5 }), entry("B2", { size: 5 }), dir("zeta", { size: 4096 }), entry("a", { size: 9, modified: 100 }),
    entry("link", { kind: "symlink", targetKind: "directory" }), entry("ecz", { size: 1 }), entry("éclair", { size: 1, modified: null }),
  ];
  const names = (order: Parameters<typeof sortEntries>[1]) => sortEntries(list, order).map((e) => e.name);

  it("keeps folders and links to folders first in both directions", () => {
    expect(names({ key: "name", dir: "asc" })).toEqual(["link", "zeta", "a", "B2", "b10", "éclair", "ecz"]);
    expect(names({ key: "name", dir: "desc" })).toEqual(["zeta", "link", "ecz", "éclair", "b10", "B2", "a"]);
  });

  it("breaks ties of size by name in the same direction", () => {
    expect(names({ key: "size", dir: "asc" })).toEqual(["link", "zeta", "éclair", "ecz", "B2", "b10", "a"]);
    expect(names({ key: "size", dir: "desc" })).toEqual(["zeta", "link", "a", "b10", "B2", "ecz", "éclair"]);
  });

  it("counts a missing modification time as 0", () => {
    expect(names({ key: "modified", dir: "desc" }).slice(2, 3)).toEqual(["a"]);
  });

  it("orders ASCII names by their keys exactly as the collator does", () => {
    expect(nameKeysAgree()).toBe(true);
    // A fixed pseudo-random sequence, so a failure can be repeated.
    let seed = 12345;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    const alphabet = "aAbBzZ0019 _-.~$(#" + "abcdefghijklmnopqrstuvwxyz0123456789";
    const word = () => Array.from({ length: 1 + Math.floor(next() * 8) }, () => alphabet[Math.floor(next() * alphabet.length)]).join("");
    const bad: string[] = [];
    for (let i = 0; i < 20000; i++) {
      const a = word();
      const b = next() < 0.3 ? a.replace(/\d/, "0$&") : word();
      const ka = nameKey(a)!;
      const kb = nameKey(b)!;
      if (Math.sign(ka < kb ? -1 : ka > kb ? 1 : 0) !== Math.sign(compareNames(a, b))) bad.push(`${a} | ${b}`);
    }
    expect(bad).toEqual([]);
    expect([nameKey("é"), nameKey("tab\t"), nameKey("a" + "1".repeat(255))]).toEqual([null, null, null]);
  });

  it("keys many names at once exactly as one by one, names without a key among them", () => {
    const names = ["file 10.txt", "é", "", "007", "a" + "1".repeat(255), "Zz-9", "tab\t", "1".repeat(254), "v1.10", "é", "last 2"];
    expect(nameKeys(names)).toEqual(names.map(nameKey));
    expect(nameKeys(names).filter((k) => k === null)).toHaveLength(4);
    // One call for all: no bound on a name's length ("x" has the unit of code 0x67, "g").
    expect(nameKeys(["x".repeat(5000)])).toEqual(["g".repeat(5000)]);
    expect(nameKeys([])).toEqual([]);
  });

  it("sorts names without a key among keyed ones by the collator", () => {
    const mixed = ["b", "á", "a", "Ä2", "ä10", "c"].map((n) => entry(n));
    expect(sortEntries(mixed, { key: "name", dir: "asc" }).map((e) => e.name)).toEqual(["á", "a", "Ä2", "ä10", "b", "c"]);
  });

  it("flips the current key and starts others in their own direction", () => {
    expect(nextSort({ key: "name", dir: "asc" }, "name")).toEqual({ key: "name", dir: "desc" });
    expect(nextSort({ key: "name", dir: "asc" }, "size")).toEqual({ key: "size", dir: "desc" });
    expect(nextSort({ key: "size", dir: "asc" }, "modified")).toEqual({ key: "modified", dir: "desc" });
    expect(nextSort({ key: "size", dir: "desc" }, "name")).toEqual({ key: "name", dir: "asc" });
  });

  it("hides dot-files unless asked", () => {
    const sorted = [entry(".a"), entry("b")];
    expect(visibleEntries(sorted, false).map((e) => e.name)).toEqual(["b"]);
    expect(visibleEntries(sorted, true).map((e) => e.name)).toEqual([".a", "b"]);
  });
});

describe("path bar and volumes", () => {
  it.each([
    ["/", [["/", "/"]]],
    ["/home/u", [["/", "/"], ["home", "/home"], ["u", "/home/u"]]],
    ["C:\\Users\\me", [["C:", "C:\\"], ["Users", "C:\\Users"], ["me", "C:\\Users\\me"]]],
    ["D:/data/x", [["D:", "D:\\"], ["data", "D:\\data"], ["x", "D:\\data\\x"]]],
    ["\\\\srv\\share\\dir", [["\\\\srv", "\\\\srv\\"], ["share", "\\\\srv\\share"], ["dir", "\\\\srv\\share\\dir"]]],
  ])("%s", (path, expected) => {
    expect(crumbs(path).map((c) => [c.label, c.path])).toEqual(expected);
  });

  const vol = (mountPoint: string, extra: Partial<Volume> = {}): Volume =>
    ({ name: "", mountPoint, fs: "ext4", totalBytes: 100, availableBytes: 40, removable: false, ...extra });
  const volumes = [vol("/"), vol("/home"), vol("/run/media/u/USB stick", { name: "USB stick", removable: true }), vol("C:\\", { name: "Windows" })];

  it("finds the volume of whole path components only", () => {
    expect(volumeOf("/home/u", volumes)?.mountPoint).toBe("/home");
    expect(volumeOf("/homework", volumes)?.mountPoint).toBe("/");
    expect(volumeOf("/home", volumes)?.mountPoint).toBe("/home");
    expect(volumeOf("c:\\Users", volumes)?.mountPoint).toBe("C:\\");
    expect(volumeOf("/x", [])).toBeNull();
  });

  it("labels volumes short and long", () => {
    expect(volumes.map(volumeShortLabel)).toEqual(["/", "home", "USB stick", "C:"]);
    expect(volumeShortLabel(null)).toBe("Drive");
    expect(volumes.map(volumeLongLabel)).toEqual(["System drive", "/home", "USB stick", "Windows (C:)"]);
  });
});

describe("keyboard map", () => {
  const k = (key: string, code = "", mods: Partial<KeyInput> = {}): KeyInput =>
    ({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  it.each([
    [k("N", "KeyN", { ctrlKey: true, shiftKey: true }), "linux", "newFolder"],
    [k("т", "KeyN", { ctrlKey: true, shiftKey: true }), "linux", "newFolder"],
    [k("ф", "KeyA", { ctrlKey: true }), "linux", "selectAll"],
    [k("c", "KeyC", { metaKey: true }), "linux", "copy"],
    [k("h", "KeyH", { ctrlKey: true }), "linux", "toggleHidden"],
    [k("h", "KeyH", { metaKey: true }), "macos", null],
    [k(">", "Period", { metaKey: true, shiftKey: true }), "macos", "toggleHidden"],
    [k("c", "KeyC", { ctrlKey: true, shiftKey: true }), "linux", null],
    [k("c", "KeyC", { ctrlKey: true, altKey: true }), "linux", null],
    [k("ArrowUp", "ArrowUp", { altKey: true }), "linux", "up"],
    [k("ArrowLeft", "ArrowLeft", { altKey: true }), "linux", "back"],
    [k("ArrowLeft", "ArrowLeft", { altKey: true, shiftKey: true }), "linux", null],
    [k("Backspace"), "linux", "up"],
    [k("Backspace"), "macos", null],
    [k("Backspace", "Backspace", { metaKey: true }), "macos", "trash"],
    [k("Backspace", "Backspace", { metaKey: true, altKey: true }), "macos", "deletePermanently"],
    [k("ArrowDown", "ArrowDown", { metaKey: true }), "macos", "open"],
    [k("[", "BracketLeft", { metaKey: true }), "macos", "back"],
    [k("Delete"), "linux", "trash"],
    [k("Delete", "Delete", { shiftKey: true }), "linux", "deletePermanently"],
    [k("Enter", "Enter", { shiftKey: true }), "linux", null],
    [k("Tab", "Tab", { shiftKey: true }), "linux", null],
    [k("Backspace", "Backspace", { shiftKey: true }), "linux", null],
    [k("Enter", "Enter", { ctrlKey: true }), "linux", null],
    [k("F5", "F5", { altKey: true }), "linux", null],
    [k("F2"), "linux", "rename"], [k("F5"), "linux", "copyToOther"], [k("F6"), "linux", "moveToOther"],
    [k("F7"), "linux", "newFolder"], [k("F8"), "linux", "trash"], [k("Tab"), "linux", "switchPane"],
    [k("Escape"), "linux", "clearSelection"], [k("Enter"), "linux", "open"],
  ] as const)("%j on %s runs %s", (input, os, action) => {
    const result = paneKey(input, os);
    expect(result && "action" in result ? result.action : null).toBe(action);
  });

  it("extends the cursor with Shift and sends single characters to type-ahead", () => {
    expect(paneKey(k("ArrowDown", "ArrowDown", { shiftKey: true }), "linux")).toEqual({ action: "cursorDown", shift: true });
    expect(paneKey(k("End"), "linux")).toEqual({ action: "cursorEnd", shift: false });
    expect(paneKey(k("D", "KeyD", { shiftKey: true }), "linux")).toEqual({ typeAhead: "D" });
    expect(paneKey(k("d", "KeyD", { altKey: true }), "linux")).toBeNull();
    expect(paneKey(k("PageDown"), "linux")).toBeNull();
  });
});

describe("selection", () => {
  const shown = ["/a", "/b", "/c", "/d", "/e"];
  const sel = (s: Selection) => ({ selected: [...s.selected].sort(), anchor: s.anchor, cursor: s.cursor });

  it("extends a range from the anchor with Shift and toggles with Ctrl", () => {
    let s = pressRow(NO_SELECTION, shown, "/b", {});
    s = pressRow(s, shown, "/d", { shift: true });
    expect(sel(s)).toEqual({ selected: ["/b", "/c", "/d"], anchor: "/b", cursor: "/d" });
    s = pressRow(s, shown, "/a", { shift: true });
    expect(sel(s)).toEqual({ selected: ["/a", "/b"], anchor: "/b", cursor: "/a" });
    s = pressRow(s, shown, "/e", { toggle: true });
    expect(sel(s)).toEqual({ selected: ["/a", "/b", "/e"], anchor: "/e", cursor: "/e" });
    s = pressRow(s, shown, "/a", { toggle: true });
    expect(sel(s).selected).toEqual(["/b", "/e"]);
  });

  it("keeps a selection pressed on one of its rows, and narrows it when the click is released", () => {
    const two = exactly(["/b", "/c"]);
    expect(pressRow(two, shown, "/c", {})).toBe(two);
    expect(sel(releaseRow(two, "/c"))).toEqual({ selected: ["/c"], anchor: "/c", cursor: "/c" });
    expect(sel(pressRow(two, shown, "/a", {})).selected).toEqual(["/a"]);
    expect(secondaryRow(two, "/b")).toBe(two);
    expect(sel(secondaryRow(two, "/e")).selected).toEqual(["/e"]);
  });

  it("moves the cursor within the ends, from either end without a cursor", () => {
    expect(moveCursor(NO_SELECTION, shown, "down", false).cursor).toBe("/a");
    expect(moveCursor(NO_SELECTION, shown, "up", false).cursor).toBe("/e");
    const last = moveCursor(NO_SELECTION, shown, "end", false);
    expect(moveCursor(last, shown, "down", false).cursor).toBe("/e");
    const b = exactly(["/b"]);
    expect(sel(moveCursor(b, shown, "down", false))).toEqual({ selected: ["/c"], anchor: "/c", cursor: "/c" });
    expect(sel(moveCursor(moveCursor(b, shown, "down", true), shown, "down", true)))
      .toEqual({ selected: ["/b", "/c", "/d"], anchor: "/b", cursor: "/d" });
    expect(moveCursor(b, [], "down", false)).toEqual(NO_SELECTION);
  });

  it("drops paths, anchor and cursor that are no longer shown", () => {
    const s = exactly(["/a", "/c"]);
    expect(prune(s, new Set(shown))).toBe(s);
    expect(sel(prune(s, new Set(["/a", "/b"])))).toEqual({ selected: ["/a"], anchor: "/a", cursor: null });
  });

  it("type-ahead joins keys within 800 ms and starts afresh after a pause", () => {
    const names = [{ name: "Downloads" }, { name: "docs" }, { name: "own" }];
    let b = typeAhead({ text: "", at: -Infinity }, "D", 1000);
    b = typeAhead(b, "o", 1500);
    expect(b.text).toBe("do");
    expect(typeAheadMatch(names, b.text)?.name).toBe("Downloads");
    b = typeAhead(b, "c", 2000);
    expect(typeAheadMatch(names, b.text)?.name).toBe("docs");
    b = typeAhead(b, "o", 2801);
    expect(b.text).toBe("o");
    expect(typeAheadMatch(names, b.text)?.name).toBe("own");
    expect(typeAheadMatch(names, "x")).toBeNull();
  });
});

describe("transfer texts", () => {
  const MiB = 1024 ** 2;
  const job = (extra: Partial<TransferJob>): TransferJob => ({
    key: "k", id: 1, mode: "copy", sources: ["/t"], from: { kind: "local" }, to: { kind: "sftp", alias: "web1", sessionId: 0 },
    fromSource: "local", toSource: "sftp:0", state: "running", totalBytes: 0, totalFiles: 0, doneBytes: 0, doneFiles: 0,
    current: "", startedAt: 0, finishedAt: null, skipped: 0, kept: null, failure: null, incomplete: null, unfinished: [], ...extra,
  });

  it("titles a job by its one source or by the count", () => {
    expect(jobTitle("copy", ["/home/u/report.pdf"], "this computer", "web1")).toBe("Copying “report.pdf”: this computer → web1");
    expect(jobTitle("move", ["/a", "/b", "/c"], "this computer", "web1")).toBe("Moving 3 items: this computer → web1");
    lang("ru");
    expect(jobTitle("copy", ["/a", "/b"], "этот компьютер", "web1")).toBe("Копирование 2 объекта: этот компьютер → web1");
  });

  it("reports percent by bytes, else by files, and only while running or done", () => {
    expect(jobPercent(job({ totalBytes: 90, doneBytes: 30 }))).toBe(33);
    expect(jobPercent(job({ totalBytes: 10, doneBytes: 20 }))).toBe(100);
    expect(jobPercent(job({ totalFiles: 3, doneFiles: 1 }))).toBe(33);
    expect(jobPercent(job({}))).toBeNull();
    expect(jobPercent(job({ state: "scanning", totalBytes: 9, doneBytes: 3 }))).toBeNull();
    expect(jobPercent(job({ state: "done" }))).toBe(100);
  });

  it("reads speed and time left as a user expects", () => {
    const j = job({ totalBytes: 90 * MiB, doneBytes: 30 * MiB, startedAt: 0 });
    expect(runningStatus(j, 10_000)).toBe("30.0 MB of 90.0 MB · 3.0 MB/s · 20 s left");
    expect(runningStatus({ ...j, totalFiles: 4, doneFiles: 2 }, 400)).toBe("30.0 MB of 90.0 MB · 2 of 4 files");
    expect([0.2, 59.4, 60, 3599, 3600, 7260, -1, NaN, Infinity].map(remainingText))
      .toEqual(["1 s", "59 s", "1 min", "1 h 0 min", "1 h 0 min", "2 h 1 min", null, null, null]);
    lang("ru");
    expect(runningStatus(j, 10_000)).toBe("30,0 MB из 90,0 MB · 3,0 MB/s · ещё 20 с");
  });
});
