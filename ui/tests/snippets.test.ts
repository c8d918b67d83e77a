import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, fakeShell, HOSTS } from "./fakeShell";
import { setLanguagePreference } from "../src/i18n/i18n";
import {
  deleteSnippet, emptySnippet, hostChips, matchesSnippet, newTerminalHosts, openTerminalOrder, preparedSnippet, runInTerminal,
  saveSnippet, snippetProblems, toggleHost,
} from "../src/lib/snippets";
import { registerTerminalWriter, resetWorkspaceForTests, snippetKeystrokes, terminalTabLabels, workspaceStore, type TerminalTab } from "../src/lib/workspace";
import { toastStore } from "../src/lib/toasts";
import type { Snippet } from "../src/lib/commands/stores";

const snippet = (extra: Partial<Snippet>): Snippet => ({
  id: "3f0c2a9e-1b7d-4c1e-9a55-0d1e2f3a4b5c", name: "Restart nginx", command: "sudo systemctl restart nginx",
  description: "after a config change", hosts: [], updatedAt: 1700000000000, ...extra,
});
const tab = (key: string, alias: string): TerminalTab => ({ key, alias, sessionId: 0 });

beforeEach(() => {
  setLanguagePreference("en");
  toastStore.set({ toasts: [] });
  resetWorkspaceForTests();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
});

describe("snippet rules", () => {
  const s = snippet({ hosts: ["web", "db-2"], description: "Tail the LOGS" });
  it.each([
    ["", true], ["  restart ", true], ["SYSTEMCTL", true], ["logs", true], ["db-2", true], ["web", true],
    ["apache", false], ["id", false],
  ])("search %j matches: %s", (query, found) => {
    expect(matchesSnippet(s, query)).toBe(found);
  });

  it.each([
    ["ls\r\n\r\n", "ls\r"],
    ["uptime\nwho", "uptime\rwho\r"],
    ["a\r\rb\n", "a\r\rb\r"],
    ["cd /tmp\n\nls\n\n\n", "cd /tmp\r\rls\r"],
  ])("command %j is typed as %j", (command, typed) => {
    expect(snippetKeystrokes(command)).toBe(typed);
  });

  it.each([
    [{ name: "  ", command: "ls" }, { name: "snippets.nameRequired" }],
    [{ name: "x", command: " \n\t" }, { command: "snippets.commandRequired" }],
    [{ name: "", command: "" }, { name: "snippets.nameRequired", command: "snippets.commandRequired" }],
    [{ name: "n".repeat(110), command: "ls" }, {}], // the back end refuses names over 100, not the page
  ])("draft %j has problems %j", (draft, problems) => {
    expect(snippetProblems({ ...emptySnippet(), ...draft })).toEqual(problems);
  });

  it("sends id and updatedAt unchanged and the texts cleaned", () => {
    const draft = snippet({ name: "  Logs  ", command: "journalctl -f\r\ntail x  \n\n", description: ` ${"d".repeat(600)} `, hosts: ["b", "a"] });
    expect(preparedSnippet(draft)).toEqual({
      id: draft.id, name: "Logs", command: "journalctl -f\ntail x", description: "d".repeat(500), hosts: ["b", "a"], updatedAt: draft.updatedAt,
    });
  });

  it("orders open terminals with the snippet's hosts first, each part in tab order", () => {
    const tabs = [tab("1", "c"), tab("2", "a"), tab("3", "b"), tab("4", "a")];
    expect(openTerminalOrder({ hosts: ["b", "a"] }, tabs).map((t) => t.key)).toEqual(["2", "3", "4", "1"]);
    expect(openTerminalOrder({ hosts: [] }, tabs).map((t) => t.key)).toEqual(["1", "2", "3", "4"]);
    expect([...terminalTabLabels([tab("1", "web"), tab("2", "db"), tab("3", "web")]).values()]).toEqual(["web (1)", "db", "web (2)"]);
  });

  it("offers new-terminal hosts in config order, none for hosts outside the config, null while unread", () => {
    expect(newTerminalHosts({ hosts: [] }, HOSTS.hosts)!.map((h) => h.alias)).toEqual(["web", "db"]);
    expect(newTerminalHosts({ hosts: ["db", "web"] }, HOSTS.hosts)!.map((h) => h.alias)).toEqual(["web", "db"]);
    expect(newTerminalHosts({ hosts: ["gone"] }, HOSTS.hosts)).toEqual([]);
    expect(newTerminalHosts({ hosts: [] }, null)).toBeNull();
  });

  it("shows config aliases then checked strays as chips; unchecking a stray drops its chip", () => {
    let checked = toggleHost([], "db");
    checked = toggleHost(checked, "old");
    expect(checked).toEqual(["db", "old"]);
    expect(hostChips(["web", "db"], checked)).toEqual(["web", "db", "old"]);
    checked = toggleHost(checked, "old");
    expect(hostChips(["web", "db"], checked)).toEqual(["web", "db"]);
  });
});

describe("snippet flows", () => {
  it("saving an existing snippet keeps its id and says saved; a new one says added", async () => {
    let stored: Snippet[] = [snippet({})];
    fakeShell({
      snippets_save: ({ args }) => {
        const s = args.snippet as Snippet;
        const saved = { ...s, id: s.id === "" ? "new-id" : s.id, updatedAt: 5 };
        stored = stored.some((x) => x.id === saved.id) ? stored.map((x) => (x.id === saved.id ? saved : x)) : [...stored, saved];
        return stored;
      },
    });
    const edited = await saveSnippet({ ...stored[0], name: " Restart " });
    expect(edited.ok && edited.list.map((s) => [s.id, s.name])).toEqual([[stored[0].id, "Restart"]]);
    const added = await saveSnippet({ ...emptySnippet(), name: "Disk", command: "df -h" });
    expect(added.ok && added.list.length).toBe(2);
    expect((calls[1].args.snippet as Snippet).id).toBe("");
    expect(toastStore.get().toasts.map((t) => t.text)).toEqual(["Snippet saved", "Snippet “Disk” added"]);
  });

  it("a refused save gives the kind's text and the back end's message, and no toast", async () => {
    fakeShell({ snippets_save: () => { throw { kind: "invalidName", message: "snippet name: 1–100 characters, no control characters" }; } });
    const outcome = await saveSnippet({ ...emptySnippet(), name: "n".repeat(110), command: "ls" });
    expect(outcome).toEqual({ ok: false, error: { text: "Invalid name.", detail: "snippet name: 1–100 characters, no control characters" } });
    expect(toastStore.get().toasts).toEqual([]);
  });

  it("delete answers the list; a failure shows the error toast and answers null", async () => {
    fakeShell({ snippets_delete: ({ args }) => (args.id === "0" ? [] : (() => { throw { kind: "io", message: "disk full" }; })()) });
    expect(await deleteSnippet(snippet({ id: "0" }))).toEqual([]);
    expect(calls[0].args).toEqual({ id: "0" });
    expect(await deleteSnippet(snippet({}))).toBeNull();
    expect(toastStore.get().toasts.map((t) => [t.text, t.detail])).toEqual([["Could not delete the snippet.", "Input/output error. disk full"]]);
  });

  it("runs into a terminal once it can take input", async () => {
    workspaceStore.set({ terminals: [tab("k1", "web")] });
    const typed: string[] = [];
    const run = runInTerminal("k1", "web", "uptime\nwho", 1000);
    expect(workspaceStore.get()).toMatchObject({ activeTerminal: "k1", view: "terminal" });
    registerTerminalWriter("k1", (text) => typed.push(text));
    expect(await run).toBe(true);
    expect(typed).toEqual(["uptime\rwho\r"]);
  });

  it("a terminal that never becomes ready types nothing and shows the not-ready toast", async () => {
    vi.useFakeTimers();
    workspaceStore.set({ terminals: [tab("k2", "web")] });
    const run = runInTerminal("k2", "web (2)", "ls", 15000);
    await vi.advanceTimersByTimeAsync(15000);
    expect(await run).toBe(false);
    expect(toastStore.get().toasts.map((t) => t.text)).toEqual(["Terminal “web (2)” is not ready to take a command."]);
  });
});
