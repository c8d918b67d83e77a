import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { calls, fakeShell, flush, type Call } from "./fakeShell";
import { reloadLanguagePreference, setLanguagePreference } from "../src/i18n/i18n";
import type { DirEntry } from "../src/lib/commands/files";
import { resetFilesViewState } from "../src/lib/files/viewState";
import { resetWorkspaceForTests, setPaneSource } from "../src/lib/workspace";
import FilesView from "../src/views/files/FilesView";

function entry(name: string, extra: Partial<DirEntry> = {}): DirEntry {
  return { name, path: `/home/u/${name}`, kind: "file", size: 100, modified: 0, hidden: false, readonly: false, mode: 0o644, linkTarget: null, targetKind: null, ...extra };
}
let entries: DirEntry[];

function shell(extra: Record<string, (c: Call) => unknown> = {}) {
  const list = (c: Call) => ({ path: c.args.path, parent: "/home", entries });
  fakeShell({
    fs_home: () => "/home/u", fs_list: list, fs_volumes: () => [], fs_watch: () => 1, fs_unwatch: () => null,
    sftp_home: () => "/home/u", sftp_list: list, ssh_hosts: () => ({ configPath: "", hosts: [], warnings: [] }), ...extra,
  });
}

async function view() {
  render(<FilesView />);
  await waitFor(() => expect(within(screen.getByTestId("pane-0")).getAllByTestId("file-row").length).toBeGreaterThan(0));
}
const pane = (i: 0 | 1) => screen.getByTestId(`pane-${i}`);
const row = (i: 0 | 1, name: string) => within(pane(i)).getAllByTestId("file-row").find((r) => r.dataset.path === `/home/u/${name}`)!;
const list = (i: 0 | 1) => within(pane(i)).getByTestId("file-list");
const key = (i: 0 | 1, k: string, code = k, mods = {}) => fireEvent.keyDown(list(i), { key: k, code, ...mods });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
  reloadLanguagePreference();
  resetWorkspaceForTests();
  resetFilesViewState();
  entries = [entry("docs", { kind: "directory", size: 0 }), entry("archive.tar.gz"), entry(".bashrc", { hidden: true }), entry("b.txt")];
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("language", () => {
  it("rows already drawn take the new language's sizes and dates at once", async () => {
    const when = new Date(2026, 11, 1, 6, 48).getTime();
    entries = [entry("a.log", { size: 2867, modified: when }), entry("b.log", { size: 2048, modified: when })];
    shell();
    await view();
    const cells = (name: string) => [...row(0, name).querySelectorAll('[role="gridcell"]')].slice(1, 3).map((c) => c.textContent);
    expect(cells("a.log")).toEqual(["2.8 KB", "12/01/2026, 06:48"]);
    act(() => setLanguagePreference("ru"));
    expect(cells("a.log")).toEqual(["2,8 KB", "01.12.2026, 06:48"]);
    expect(cells("b.log")).toEqual(["2,0 KB", "01.12.2026, 06:48"]);
  });
});

describe("focus after a dialog", () => {
  it.each([
    ["F7", "new-folder-dialog", "Escape"], ["F7", "new-folder-dialog", "name-cancel"],
    ["F2", "rename-dialog", "Escape"], ["F2", "rename-dialog", "name-cancel"],
    ["Delete+shift", "delete-dialog", "Escape"], ["Delete+shift", "delete-dialog", "delete-cancel"],
  ])("%s opens %s; closed by %s, it gives the keyboard back to the list", async (keys, dialog, close) => {
    shell();
    await view();
    fireEvent.mouseDown(row(0, "b.txt"), { button: 0 });
    list(0).focus();
    const [k, mod] = keys.split("+");
    key(0, k, k, mod ? { shiftKey: true } : {});
    const shown = await screen.findByTestId(dialog);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(shown.contains(document.activeElement)).toBe(true);
    if (close === "Escape") fireEvent.keyDown(document.activeElement!, { key: "Escape", code: "Escape" });
    else fireEvent.click(screen.getByTestId(close));
    await waitFor(() => expect(screen.queryByTestId(dialog)).toBeNull());
    await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(document.activeElement).toBe(list(0));
  });
});

describe("name dialogs", () => {
  it("selects the stem when renaming a file, closes on the unchanged name, and shows a taken name in the dialog", async () => {
    shell({ fs_rename: () => { throw { kind: "alreadyExists", message: "/home/u/b.txt: exists" }; } });
    await view();
    fireEvent.mouseDown(row(0, "archive.tar.gz"), { button: 0 });
    key(0, "F2");
    const input = (await screen.findByTestId("name-input")) as HTMLInputElement;
    expect(input.value).toBe("archive.tar.gz");
    fireEvent.focus(input);
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, "archive.tar".length]);
    fireEvent.click(screen.getByTestId("name-submit"));
    await waitFor(() => expect(screen.queryByTestId("rename-dialog")).toBeNull());
    expect(calls.some((c) => c.cmd === "fs_rename")).toBe(false);

    key(0, "F2");
    fireEvent.change(await screen.findByTestId("name-input"), { target: { value: "b.txt" } });
    fireEvent.click(screen.getByTestId("name-submit"));
    expect((await screen.findByTestId("name-error")).textContent).toBe("An item with this name already exists in this folder.");
    fireEvent.change(screen.getByTestId("name-input"), { target: { value: "c.txt" } });
    expect(screen.queryByTestId("name-error")).toBeNull();
  });

  it("refuses a blank folder name before anything is sent", async () => {
    shell({ fs_create_dir: () => "/home/u/x" });
    await view();
    key(0, "F7");
    const input = await screen.findByTestId("name-input");
    expect((input as HTMLInputElement).value).toBe("New folder");
    fireEvent.change(input, { target: { value: "  " } });
    expect(screen.getByTestId("name-error").textContent).toBe("Enter a name");
    expect((screen.getByTestId("name-submit") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(input.closest("form")!);
    await flush();
    expect(calls.some((c) => c.cmd === "fs_create_dir")).toBe(false);
  });
});

describe("keys on the list", () => {
  it("moves local items to the trash at once, and asks first on a server", async () => {
    shell({ fs_trash: () => null, sftp_delete: () => null });
    await view();
    fireEvent.mouseDown(row(0, "b.txt"), { button: 0 });
    key(0, "Delete");
    await waitFor(() => expect(calls.some((c) => c.cmd === "fs_trash")).toBe(true));
    expect(screen.queryByTestId("delete-dialog")).toBeNull();

    act(() => setPaneSource(1, { kind: "sftp", alias: "web", sessionId: 3 }));
    await waitFor(() => expect(within(pane(1)).getAllByTestId("file-row").length).toBeGreaterThan(0));
    fireEvent.mouseDown(row(1, "b.txt"), { button: 0 });
    key(1, "Delete");
    const dialog = await screen.findByTestId("delete-dialog");
    expect(dialog.textContent).toContain("Delete “b.txt” permanently?");
    fireEvent.click(within(dialog).getByTestId("delete-confirm"));
    await waitFor(() => expect(calls.find((c) => c.cmd === "sftp_delete")?.args).toEqual({ sessionId: 3, paths: ["/home/u/b.txt"] }));
  });

  it("ignores keys pressed in the path field", async () => {
    shell({ fs_trash: () => null });
    await view();
    fireEvent.mouseDown(row(0, "b.txt"), { button: 0 });
    key(0, "L", "KeyL", { ctrlKey: true });
    const field = await screen.findByTestId("path-input");
    expect((field as HTMLInputElement).value).toBe("/home/u");
    fireEvent.keyDown(field, { key: "Delete", code: "Delete" });
    fireEvent.keyDown(field, { key: "Escape", code: "Escape" });
    await flush();
    expect(calls.some((c) => c.cmd === "fs_trash")).toBe(false);
    expect(screen.queryByTestId("path-input")).toBeNull();
  });
});

describe("permissions", () => {
  it("shows the nine bits of a setuid file, keeps its special bits, and refuses a non-octal text", async () => {
    entries = [entry("tool", { mode: 0o4755 })];
    shell({ sftp_chmod: () => null });
    act(() => setPaneSource(0, { kind: "sftp", alias: "web", sessionId: 1 }));
    await view();
    fireEvent.mouseDown(row(0, "tool"), { button: 0 });
    fireEvent.contextMenu(row(0, "tool"));
    fireEvent.click(await screen.findByTestId("menu-permissions"));
    const octal = (await screen.findByTestId("perm-octal")) as HTMLInputElement;
    expect(octal.value).toBe("755");
    expect((screen.getByTestId("perm-others-execute") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByTestId("perm-others-execute"));
    expect(octal.value).toBe("754");
    expect(screen.getByTestId("perm-text").textContent).toBe("rwxr-xr--");
    fireEvent.change(octal, { target: { value: "8" } });
    expect((screen.getByTestId("permissions-apply") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("perm-text").textContent).toBe("rwxr-xr--");
    fireEvent.change(octal, { target: { value: "754" } });
    fireEvent.click(screen.getByTestId("permissions-apply"));
    await waitFor(() => expect(calls.find((c) => c.cmd === "sftp_chmod")?.args).toEqual({ sessionId: 1, path: "/home/u/tool", mode: 0o4754 }));
  });

  it("is not offered for a symbolic link", async () => {
    entries = [entry("link", { kind: "symlink", mode: 0o777, linkTarget: "/etc" })];
    shell();
    act(() => setPaneSource(0, { kind: "sftp", alias: "web", sessionId: 1 }));
    await view();
    fireEvent.mouseDown(row(0, "link"), { button: 0 });
    fireEvent.contextMenu(row(0, "link"));
    await screen.findByTestId("menu-rename");
    expect(screen.queryByTestId("menu-permissions")).toBeNull();
  });
});

describe("names from outside", () => {
  it("shows a file name and a link target with markup as text", async () => {
    const evil = "<img src=x onerror=alert(1)>";
    entries = [entry(evil, { kind: "symlink", linkTarget: `<b>${evil}</b>`, targetKind: "file" })];
    shell();
    await view();
    const name = within(pane(0)).getByTestId("file-name");
    expect(name.textContent).toBe(evil);
    expect(name.getAttribute("title")).toBe(`${evil} → <b>${evil}</b>`);
    expect(document.querySelector("img[src=x]")).toBeNull();
    expect(document.querySelector("[data-testid=file-row] b")).toBeNull();
  });
});

describe("a large folder", () => {
  it("draws only the rows in view of 100,000 entries, the footer counting them all", async () => {
    entries = Array.from({ length: 100_000 }, (_, i) => entry(`f${String(i).padStart(6, "0")}`));
    shell();
    await view();
    const rows = within(pane(0)).getAllByTestId("file-row");
    expect(rows.length).toBeLessThan(100);
    expect(within(pane(0)).getByTestId("pane-footer").textContent).toBe("100,000 items");
    expect(rows[0].dataset.path).toBe("/home/u/f000000");
  });
});
