import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send } from "./fakeShell";
import { reloadLanguagePreference } from "../src/i18n/i18n";
import { copyOrMoveToOther, paste, runPaneAction } from "../src/lib/files/actions";
import { dragLabel, externalDrop, externalEnter, pointerMoved, pointerReleased, prepareDrag, targetOf } from "../src/lib/files/drag";
import { createPane, type Pane } from "../src/lib/files/paneStore";
import { cancelTransfer, dismissTransfer, DONE_LINGER_MS, startTransfer } from "../src/lib/files/transfers";
import { incompleteText, jobErrorText, jobTitleOf, keptText, transferErrorText, unfinishedText } from "../src/lib/files/transferText";
import { clipboardStore, dragStore, registerPane, resetFilesViewState, setClipboard } from "../src/lib/files/viewState";
import { resetWorkspaceForTests, workspaceStore, type PaneSource } from "../src/lib/workspace";

const LOCAL: PaneSource = { kind: "local" };
const WEB: PaneSource = { kind: "sftp", alias: "web1", sessionId: 0 };

const jobs = () => workspaceStore.get().transfers;
const starts = () => calls.filter((c) => c.cmd === "transfer_start");
const log = () => workspaceStore.get().log.map((e) => `${e.level}:${e.alias ?? "-"}:${e.message}${e.detail ? ` [${e.detail}]` : ""}`);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
  reloadLanguagePreference();
  resetWorkspaceForTests();
  resetFilesViewState();
});
afterEach(() => {
  delete window.webkit;
  vi.useRealTimers();
});

describe("a transfer job", () => {
  it("goes from starting to scanning to running to done, logs, selects nothing itself and leaves after 5 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "Date"] });
    const answer = deferred<number>();
    fakeShell({ transfer_start: () => answer.promise });
    const result = startTransfer({ from: LOCAL, to: WEB, sources: ["/home/u/report.pdf"], destDir: "/srv", mode: "copy" });
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs()[0]).toMatchObject({ state: "starting", id: null, fromSource: "local", toSource: "sftp:0" });
    expect(jobTitleOf(jobs()[0])).toBe("Copying “report.pdf”: this computer → web1");
    expect(starts()[0].args.request).toEqual({ from: { kind: "local" }, to: { kind: "sftp", sessionId: 0 }, sources: ["/home/u/report.pdf"], destDir: "/srv", mode: "copy" });
    answer.resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs()[0]).toMatchObject({ state: "scanning", id: 1 });
    const ch = channelOf(starts()[0], "onEvent");
    send(ch, { type: "scanned", totalBytes: 100, totalFiles: 1 });
    send(ch, { type: "progress", doneBytes: 40, doneFiles: 0, current: "report.pdf" });
    expect(jobs()[0]).toMatchObject({ state: "running", totalBytes: 100, doneBytes: 40, current: "report.pdf" });
    send(ch, { type: "done", created: ["/srv/report (2).pdf"], skipped: 0 });
    expect(await result).toEqual(["/srv/report (2).pdf"]);
    expect(jobs()[0].state).toBe("done");
    expect(workspaceStore.get().sourceVersions).toEqual({ local: 1, "sftp:0": 1 });
    expect(log()).toEqual(["info:web1:Copying “report.pdf”: this computer → web1: done"]);
    await vi.advanceTimersByTimeAsync(DONE_LINGER_MS - 1);
    expect(jobs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(jobs()).toHaveLength(0);
  });

  it("keeps a state that events reached before the start was answered", async () => {
    const answer = deferred<number>();
    fakeShell({ transfer_start: () => answer.promise });
    const result = startTransfer({ from: WEB, to: LOCAL, sources: ["/a", "/b"], destDir: "/home/u", mode: "move" });
    await flush();
    const ch = channelOf(starts()[0], "onEvent");
    send(ch, { type: "scanned", totalBytes: 0, totalFiles: 3 });
    answer.resolve(4);
    await flush();
    expect(jobs()[0]).toMatchObject({ state: "running", id: 4 });
    expect(jobTitleOf(jobs()[0])).toBe("Moving 2 items: web1 → this computer");
    send(ch, { type: "done", created: [], skipped: 2 });
    send(ch, { type: "failed", error: { kind: "io", message: "late" } });
    expect(await result).toEqual([]);
    expect(jobs()[0]).toMatchObject({ state: "done", skipped: 2, failure: null });
  });

  it("says when a move kept part of its source, in both languages, and stays listed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    fakeShell({ transfer_start: () => 3 });
    const result = startTransfer({ from: LOCAL, to: WEB, sources: ["/home/u/tree"], destDir: "/srv", mode: "move" });
    await vi.advanceTimersByTimeAsync(0);
    const kept = { links: 1, changed: 2, paths: ["/home/u/tree/link", "/home/u/tree/a.txt", "/home/u/tree"] };
    send(channelOf(starts()[0], "onEvent"), { type: "done", created: ["/srv/tree"], skipped: 1, kept });
    expect(await result).toEqual(["/srv/tree"]);
    expect(jobs()[0]).toMatchObject({ state: "done", kept });
    expect(keptText(jobs()[0])).toBe(" · source kept in part: links stayed in the source (1); 2 changed during the move");
    localStorage.setItem("tessivar:locale", "ru");
    reloadLanguagePreference();
    expect(keptText(jobs()[0])).toBe(" · источник сохранён частично: ссылки остались в источнике (1); изменилось во время перемещения: 2");
    await vi.advanceTimersByTimeAsync(DONE_LINGER_MS * 2);
    expect(jobs()).toHaveLength(1);
    // A move that kept nothing says nothing of it.
    expect(keptText({ ...jobs()[0], kept: null })).toBe("");
  });

  it("logs a move that kept part of its source as a warning, with what stayed", async () => {
    fakeShell({ transfer_start: () => 3 });
    const result = startTransfer({ from: LOCAL, to: WEB, sources: ["/home/u/tree"], destDir: "/srv", mode: "move" });
    await flush();
    const kept = { links: 1, changed: 0, paths: ["/home/u/tree/link"] };
    send(channelOf(starts()[0], "onEvent"), { type: "done", created: ["/srv/tree"], skipped: 1, kept });
    await result;
    expect(log()).toEqual(["warn:web1:Moving “tree”: this computer → web1: done · source kept in part: links stayed in the source (1) [/home/u/tree/link]"]);
  });

  it("says a file changed while it was copied in its own words, in the row and the log, and redraws rows in the current language", async () => {
    fakeShell({ transfer_start: () => 5 });
    const result = startTransfer({ from: WEB, to: LOCAL, sources: ["/srv/notes.txt"], destDir: "/home/u", mode: "copy" });
    await flush();
    const message = "/srv/notes.txt: changed while it was being copied";
    send(channelOf(starts()[0], "onEvent"), { type: "failed", error: { kind: "io", message } });
    expect(await result).toBeNull();
    const changed = "A file changed while it was being copied, so its copy was not kept. Copy it again once it is no longer being written.";
    expect(jobErrorText(jobs()[0])).toEqual({ text: changed, detail: message });
    expect(log()).toEqual([`error:web1:Copying “notes.txt”: web1 → this computer: ${changed} [${message}]`]);
    localStorage.setItem("tessivar:locale", "ru");
    reloadLanguagePreference();
    expect(jobTitleOf(jobs()[0])).toBe("Копирование «notes.txt»: web1 → этот компьютер");
    expect(jobErrorText(jobs()[0])?.text).toBe("Файл изменился во время копирования, поэтому копия не сохранена. Скопируйте его снова, когда запись в него закончится.");
    // Any other input/output error keeps the kind's text.
    expect(transferErrorText({ kind: "io", message: "/srv/x: Failure" }).text).toBe("Ошибка ввода-вывода.");
  });

  it("says how much of a folder a failed copy left behind, in the row and the log, in both languages", async () => {
    fakeShell({ transfer_start: () => 6 });
    const result = startTransfer({ from: LOCAL, to: WEB, sources: ["/home/u/tree"], destDir: "/srv", mode: "copy" });
    await flush();
    const error = { kind: "io", message: "/srv/tree/f12: Connection closed" };
    send(channelOf(starts()[0], "onEvent"), { type: "failed", error, incomplete: { files: 12, of: 40, path: "/srv/tree" } });
    expect(await result).toBeNull();
    expect(incompleteText(jobs()[0])).toBe(" · incomplete: 12 of 40 files");
    expect(log()).toEqual([`error:web1:Copying “tree”: this computer → web1: Input/output error. · incomplete: 12 of 40 files [${error.message}]`]);
    localStorage.setItem("tessivar:locale", "ru");
    reloadLanguagePreference();
    expect(incompleteText(jobs()[0])).toBe(" · не завершено: файлов 12 из 40");
    expect(incompleteText({ ...jobs()[0], incomplete: null })).toBe("");
  });

  it("tells of a half folder an earlier, killed copy left, in the row and the log, and stays listed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    fakeShell({ transfer_start: () => 7 });
    const result = startTransfer({ from: LOCAL, to: WEB, sources: ["/home/u/tree"], destDir: "/srv", mode: "copy" });
    await vi.advanceTimersByTimeAsync(0);
    send(channelOf(starts()[0], "onEvent"), { type: "done", created: ["/srv/tree (2)"], skipped: 0, unfinished: ["/srv/tree"] });
    expect(await result).toEqual(["/srv/tree (2)"]);
    expect(unfinishedText(jobs()[0])).toBe(" · an earlier copy did not finish: “tree” is incomplete");
    expect(log()).toEqual([
      "info:web1:Copying “tree”: this computer → web1: done",
      "warn:web1:An earlier copy did not finish: /srv/tree is incomplete",
    ]);
    await vi.advanceTimersByTimeAsync(DONE_LINGER_MS * 2);
    expect(jobs()).toHaveLength(1);
    localStorage.setItem("tessivar:locale", "ru");
    reloadLanguagePreference();
    expect(unfinishedText(jobs()[0])).toBe(" · прежнее копирование не завершилось: «tree» — неполная копия");
    expect(unfinishedText({ ...jobs()[0], unfinished: [] })).toBe("");
  });

  it("fails with the SSH error text, logs it with its detail, and stays listed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    fakeShell({ transfer_start: () => 2 });
    const result = startTransfer({ from: LOCAL, to: LOCAL, sources: ["/a"], destDir: "/a/b", mode: "copy" });
    await vi.advanceTimersByTimeAsync(0);
    send(channelOf(starts()[0], "onEvent"), { type: "failed", error: { kind: "intoItself", message: "a folder cannot be copied or moved into itself: /a" } });
    expect(await result).toBeNull();
    expect(jobs()[0].state).toBe("failed");
    expect(jobErrorText(jobs()[0])).toEqual({ text: "A folder can't be copied or moved into itself.", detail: "a folder cannot be copied or moved into itself: /a" });
    expect(log()).toEqual(["error:-:Copying “a”: this computer → this computer: A folder can't be copied or moved into itself. [a folder cannot be copied or moved into itself: /a]"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(jobs()).toHaveLength(1);
    dismissTransfer(jobs()[0].key);
    expect(jobs()).toHaveLength(0);
  });

  it("turns a cancel into 'cancelled' only when the back end says so, with no log entry", async () => {
    const answer = deferred<number>();
    fakeShell({ transfer_start: () => answer.promise, transfer_cancel: () => null });
    const result = startTransfer({ from: WEB, to: LOCAL, sources: ["/big"], destDir: "/tmp", mode: "copy" });
    await flush();
    cancelTransfer(jobs()[0].key);
    expect(calls.some((c) => c.cmd === "transfer_cancel")).toBe(false);
    answer.resolve(0);
    await flush();
    cancelTransfer(jobs()[0].key);
    await flush();
    expect(calls.filter((c) => c.cmd === "transfer_cancel").map((c) => c.args)).toEqual([{ id: 0 }]);
    expect(jobs()[0].state).toBe("scanning");
    send(channelOf(starts()[0], "onEvent"), { type: "failed", error: { kind: "cancelled", message: "cancelled by the user" } });
    expect(await result).toBeNull();
    expect(jobs()[0]).toMatchObject({ state: "cancelled", failure: null });
    expect(jobErrorText(jobs()[0])).toBeNull();
    expect(log()).toEqual([]);
  });

  it("fails at once when the start is refused", async () => {
    fakeShell({ transfer_start: () => { throw { kind: "notConnected", message: "SSH session 3 is not connected" }; } });
    expect(await startTransfer({ from: LOCAL, to: WEB, sources: ["/a"], destDir: "/", mode: "copy" })).toBeNull();
    expect(jobs()[0].state).toBe("failed");
    expect(jobErrorText(jobs()[0])).toEqual({ text: "The SSH session is closed. Connect again.", detail: "SSH session 3 is not connected" });
  });
});

// Two panes on fake listings, registered as the view registers them.
function registered(index: 0 | 1, source: PaneSource, path: string | null): Pane {
  const pane = createPane(source);
  pane.store.set({ listing: path === null ? null : { path, parent: "/", entries: [] } });
  registerPane(index, { source, get path() { return pane.get().listing?.path ?? null; }, focus: () => {}, perform: () => {} });
  return pane;
}
function withEntries(pane: Pane, path: string, names: string[]) {
  const entries = names.map((name) => ({
    name, path: `${path}/${name}`, kind: "file" as const, size: 1, modified: 0, hidden: false, readonly: false, mode: 0o644, linkTarget: null, targetKind: null,
  }));
  pane.store.set({ listing: { path, parent: "/", entries }, shown: entries });
}

describe("copying and moving between panes", () => {
  it("says so when the other pane has no folder yet", () => {
    fakeShell({});
    const left = registered(0, LOCAL, "/home/u");
    registered(1, WEB, null);
    withEntries(left, "/home/u", ["a.txt"]);
    left.selectAll();
    copyOrMoveToOther(0, left, "copy");
    expect(left.get().message).toEqual({ text: "No folder is open in the other panel.", detail: "" });
    expect(starts()).toHaveLength(0);
  });

  it("copies the selection in display order into the other pane's folder", async () => {
    fakeShell({ transfer_start: () => 1 });
    const left = registered(0, LOCAL, "/home/u");
    registered(1, WEB, "/srv");
    withEntries(left, "/home/u", ["b", "a"]);
    left.selectAll();
    runPaneAction(0, left, "moveToOther");
    await flush();
    expect(starts()[0].args.request).toMatchObject({ sources: ["/home/u/b", "/home/u/a"], destDir: "/srv", mode: "move", to: { kind: "sftp", sessionId: 0 } });
  });

  it("pastes a cut once, a copy again and again, and selects what a done paste created", async () => {
    const made = { name: "x", path: "/dest/x", kind: "file", size: 1, modified: 0, hidden: false, readonly: false, mode: 0o644, linkTarget: null, targetKind: null };
    fakeShell({ transfer_start: () => 1, fs_list: (c) => ({ path: c.args.path, parent: "/", entries: [made] }) });
    const right = registered(1, LOCAL, "/dest");
    setClipboard({ mode: "cut", from: WEB, paths: ["/srv/a"] });
    paste(right);
    expect(clipboardStore.get().clip).toBeNull();
    paste(right);
    await flush();
    expect(starts()).toHaveLength(1);
    expect(starts()[0].args.request).toMatchObject({ from: { kind: "sftp", sessionId: 0 }, mode: "move", destDir: "/dest" });
    setClipboard({ mode: "copy", from: LOCAL, paths: ["/x"] });
    paste(right);
    paste(right);
    await flush();
    expect(starts()).toHaveLength(3);
    expect(clipboardStore.get().clip).not.toBeNull();
    send(channelOf(starts()[1], "onEvent"), { type: "done", created: ["/dest/x"], skipped: 0 });
    await flush();
    await flush();
    expect([...right.get().selection.selected]).toEqual(["/dest/x"]);
  });
});

describe("dragging", () => {
  function panesDom() {
    document.body.innerHTML = `
      <section data-pane-index="0"><div data-row data-path="/home/u/docs" data-drop-folder="/home/u/docs" id="l-docs"></div>
        <div data-row data-path="/home/u/a" id="l-a"></div><div id="l-bg"></div></section>
      <section data-pane-index="1"><div data-row data-drop-folder="/srv/www" id="r-www"></div><div id="r-bg"></div></section>`;
    const at = (id: string) => () => document.getElementById(id);
    return at;
  }

  it("finds the folder row under the pointer, never one of the dragged entries", () => {
    const at = panesDom();
    registered(0, LOCAL, "/home/u");
    registered(1, WEB, "/srv");
    expect(targetOf(at("l-docs")(), { source: LOCAL, paths: ["/home/u/a"] })).toEqual({ pane: 0, folder: "/home/u/docs" });
    expect(targetOf(at("l-docs")(), { source: LOCAL, paths: ["/home/u/docs"] })).toEqual({ pane: 0, folder: null });
    expect(targetOf(at("l-a")(), null)).toEqual({ pane: 0, folder: null });
    expect(targetOf(document.body, null)).toBeNull();
  });

  it("starts after 5 px, labels the drop, copies onto the other pane and moves with Shift or within a pane", async () => {
    fakeShell({ transfer_start: () => 1 });
    const at = panesDom();
    registered(0, LOCAL, "/home/u");
    registered(1, WEB, "/srv");
    const drag = () => {
      const d = dragStore.get().drag;
      return d?.kind === "internal" ? d : null;
    };

    prepareDrag(0, LOCAL, ["/home/u/docs"], 10, 10);
    pointerMoved(13, 13, false, at("l-docs"));
    expect(drag()).toBeNull();
    pointerMoved(14, 14, false, at("l-docs"));
    expect(dragLabel(drag()!)).toEqual({ count: "1 item", action: "none", text: "Can't drop here" });
    pointerMoved(400, 20, false, at("r-bg"));
    expect(dragLabel(drag()!)).toEqual({ count: "1 item", action: "copy", text: "Copy to “web1”" });
    pointerMoved(400, 30, true, at("r-www"));
    expect(dragLabel(drag()!)).toEqual({ count: "1 item", action: "move", text: "Move to “www”" });
    pointerMoved(400, 20, false, at("r-bg"));
    pointerReleased();
    expect(dragStore.get().drag).toBeNull();

    prepareDrag(0, LOCAL, ["/home/u/a"], 10, 10);
    pointerMoved(30, 30, false, at("l-docs"));
    expect(dragLabel(drag()!).text).toBe("Move to “docs”");
    pointerReleased();

    prepareDrag(0, LOCAL, ["/home/u/a"], 10, 10);
    pointerMoved(30, 30, false, at("l-bg"));
    pointerReleased();
    await flush();
    expect(starts().map((c) => c.args.request)).toEqual([
      { from: { kind: "local" }, to: { kind: "sftp", sessionId: 0 }, sources: ["/home/u/docs"], destDir: "/srv", mode: "copy" },
      { from: { kind: "local" }, to: { kind: "local" }, sources: ["/home/u/a"], destDir: "/home/u/docs", mode: "move" },
    ]);
  });

  it("copies files dropped from outside into the folder row under them, in physical pixels", async () => {
    fakeShell({ transfer_start: () => 1 });
    panesDom();
    registered(0, LOCAL, "/home/u");
    registered(1, WEB, "/srv");
    const points: [number, number][] = [];
    const elementAt = (x: number, y: number) => {
      points.push([x, y]);
      return document.getElementById("r-www");
    };
    Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
    externalEnter({ x: 800, y: 100 }, elementAt);
    expect(dragStore.get().drag).toEqual({ kind: "external", count: 0, target: { pane: 1, folder: "/srv/www" } });
    externalDrop({ paths: ["/home/u/a.txt", 5, "/home/u/b"], x: 800, y: 100 }, elementAt);
    await flush();
    expect(points).toEqual([[400, 50], [400, 50]]);
    expect(dragStore.get().drag).toBeNull();
    expect(starts()[0].args.request).toEqual({
      from: { kind: "local" }, to: { kind: "sftp", sessionId: 0 }, sources: ["/home/u/a.txt", "/home/u/b"], destDir: "/srv/www", mode: "copy",
    });
    Object.defineProperty(window, "devicePixelRatio", { value: 1, configurable: true });
  });
});
