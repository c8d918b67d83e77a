import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send, HOSTS } from "./fakeShell";
import {
  closeTerminal, connectHost, disconnectHost, openSftp, openTerminal, refreshHosts, resetWorkspaceForTests, snippetKeystrokes,
  sessionErrorText, sshErrorText, terminalTabLabels, typeIntoTerminal, registerTerminalWriter, waitForTerminalWriter, workspaceStore, answerPrompt,
} from "../src/lib/workspace";
import type { Failure } from "../src/lib/ipc";

const log = () => workspaceStore.get().log.map((e) => `${e.level}:${e.message}${e.detail ? ` [${e.detail}]` : ""}`);
const connectCalls = () => calls.filter((c) => c.cmd === "ssh_connect");

beforeEach(async () => {
  localStorage.setItem("tessivar:locale", "en");
  resetWorkspaceForTests();
});
afterEach(() => {
  delete window.webkit;
  vi.useRealTimers();
});

describe("connect", () => {
  it("shares one pending ssh_connect between two terminals and puts both tabs on its session", async () => {
    const answer = deferred<unknown>();
    fakeShell({ ssh_hosts: () => HOSTS, ssh_connect: () => answer.promise });
    await refreshHosts();
    const a = openTerminal("web");
    const b = openTerminal("web");
    await flush();
    expect(connectCalls()).toHaveLength(1);
    expect(workspaceStore.get().sessions.web).toEqual({ state: "connecting", stage: "connecting" });
    answer.resolve({ sessionId: 0, created: true });
    const [ka, kb] = await Promise.all([a, b]);
    expect(ka).not.toBe(kb);
    const s = workspaceStore.get();
    expect(s.terminals.map((t) => [t.alias, t.sessionId])).toEqual([["web", 0], ["web", 0]]);
    expect(s.sessions.web).toEqual({ state: "connected", sessionId: 0 });
    expect(s.view).toBe("terminal");
    expect(log()).toEqual(["info:Connecting to 10.0.0.5:2222", "info:Connected", "info:Terminal opened", "info:Terminal opened"]);
  });

  it("logs the reused session and a bare 'Connecting' for an alias outside the host list", async () => {
    fakeShell({ ssh_connect: () => ({ sessionId: 7, created: false }) });
    expect(await connectHost("elsewhere")).toBe(7);
    expect(log()).toEqual(["info:Connecting", "info:Using the session that is already open"]);
  });

  it("follows stages, queues prompts with a host-key log line, and drops them when the connect settles", async () => {
    const answer = deferred<unknown>();
    fakeShell({ ssh_connect: () => answer.promise, ssh_answer: () => true });
    const run = connectHost("web").catch((e) => e);
    await flush();
    const ch = channelOf(connectCalls()[0], "onEvent");
    send(ch, { type: "stage", stage: "authenticating" });
    expect(workspaceStore.get().sessions.web).toEqual({ state: "connecting", stage: "authenticating" });
    send(ch, { type: "hostKey", promptId: 0, host: "h", port: 22, algorithm: "ssh-ed25519", fingerprint: "SHA256:abc" });
    send(ch, { type: "password", promptId: 1, user: "u", host: "h", retry: false });
    send(ch, { type: "stage", stage: "connected" });
    expect(workspaceStore.get().prompts.map((p) => p.promptId)).toEqual([0, 1]);
    expect(workspaceStore.get().sessions.web.state).toBe("connecting");
    answerPrompt(0, { accept: true });
    expect(workspaceStore.get().prompts.map((p) => p.promptId)).toEqual([1]);
    answer.reject({ kind: "connect", message: "could not connect to h:22: timed out" });
    expect(await run).toEqual({ kind: "connect", message: "could not connect to h:22: timed out" });
    expect(workspaceStore.get().prompts).toEqual([]);
    expect(workspaceStore.get().sessions.web).toEqual({
      state: "error", error: { kind: "connect", message: "could not connect to h:22: timed out" },
    });
    expect(sessionErrorText(workspaceStore.get().sessions.web as { error: Failure })).toEqual({
      text: "Could not connect to the server.", detail: "could not connect to h:22: timed out",
    });
    expect(log().slice(1)).toEqual([
      "warn:A new server key is waiting for confirmation [ssh-ed25519 SHA256:abc]",
      "error:Could not connect to the server. [could not connect to h:22: timed out]",
    ]);
    expect(calls.find((c) => c.cmd === "ssh_answer")?.args).toEqual({ promptId: 0, answer: { accept: true } });
  });

  it.each([
    ["cancelled", { kind: "cancelled", message: "cancelled by the user" }, "warn:Connection cancelled", false],
    ["hostKeyChanged", { kind: "hostKeyChanged", message: "host key for h changed", expected: "?", actual: "SHA256:x", knownHosts: "/k", line: 3 },
      "error:The server key has changed — the connection is blocked. [host key for h changed]", true],
    ["authFailed", { kind: "authFailed", message: "authentication failed for u@h" },
      "error:The server accepted none of the keys and passwords. [authentication failed for u@h]", false],
  ])("a %s failure leaves an error record and the right log line", async (_name, error, line, alert) => {
    fakeShell({ ssh_connect: () => { throw error; } });
    await expect(connectHost("web")).rejects.toEqual(error);
    expect(workspaceStore.get().sessions.web.state).toBe("error");
    expect(log()[1]).toBe(line);
    expect(workspaceStore.get().hostKeyChanged).toEqual(alert ? { ...error, alias: "web" } : null);
  });

  it("a second connect after a failure runs again (the pending entry is gone)", async () => {
    let n = 0;
    fakeShell({ ssh_connect: () => { n++; if (n === 1) throw { kind: "connect", message: "x" }; return { sessionId: 0, created: true }; } });
    await connectHost("web").catch(() => {});
    expect(await connectHost("web")).toBe(0);
    expect(connectCalls()).toHaveLength(2);
  });
});

describe("sshErrorText", () => {
  it.each([
    [{ kind: "notConnected", message: "SSH session 3 is not connected" }, "The SSH session is closed. Connect again.", "SSH session 3 is not connected"],
    [{ kind: "notSupported", message: "ProxyJump (j), see DSK-009" }, "This connection setting is not supported yet.", "ProxyJump (j), see DSK-009"],
    [{ kind: "ssh", message: undefined }, "SSH protocol error.", ""],
    [{ kind: "timeout", message: "late" }, "The operation timed out.", "late"],
    ["Command ssh_connect not found", "The operation failed.", "Command ssh_connect not found"],
  ])("%j", (error, text, detail) => {
    expect(sshErrorText(error)).toEqual({ text, detail });
  });
});

describe("disconnect", () => {
  it("calls ssh_disconnect only for a connected alias, logs for any record and resets SFTP panes", async () => {
    fakeShell({ ssh_connect: () => ({ sessionId: 0, created: true }), ssh_disconnect: () => { throw { kind: "other", message: "ignored" }; } });
    await openSftp("web");
    expect(workspaceStore.get().panes[1]).toEqual({ kind: "sftp", alias: "web", sessionId: 0 });
    await disconnectHost("web");
    expect(calls.filter((c) => c.cmd === "ssh_disconnect").map((c) => c.args)).toEqual([{ sessionId: 0 }]);
    expect(workspaceStore.get().sessions).toEqual({});
    expect(workspaceStore.get().panes[1]).toEqual({ kind: "local" });
    expect(log().at(-1)).toBe("info:Disconnected");

    workspaceStore.set({ sessions: { db: { state: "error", error: { kind: "connect", message: "d" } } } });
    await disconnectHost("db");
    await disconnectHost("never");
    expect(calls.filter((c) => c.cmd === "ssh_disconnect")).toHaveLength(1);
    expect(log().filter((l) => l === "info:Disconnected")).toHaveLength(2);
  });
});

describe("terminal tabs", () => {
  const tabs = (aliases: string[]) => aliases.map((alias, i) => ({ key: `k${i}`, alias, sessionId: 0 }));

  it.each([
    [["a", "b", "a"], ["a (1)", "b", "a (2)"]],
    [["a"], ["a"]],
    [["x", "x", "x"], ["x (1)", "x (2)", "x (3)"]],
    [["a", "b"], ["a", "b"]],
  ])("labels %j as %j", (aliases, labels) => {
    const list = tabs(aliases);
    const map = terminalTabLabels(list);
    expect(list.map((t) => map.get(t.key))).toEqual(labels);
  });

  it.each([
    ["the active middle tab: its right neighbour", ["a", "b", "c"], "k1", "k1", "k2", "terminal"],
    ["the active last tab: the new last", ["a", "b", "c"], "k2", "k2", "k1", "terminal"],
    ["an inactive tab: the active stays", ["a", "b", "c"], "k0", "k2", "k2", "terminal"],
    ["the only tab: back to connections", ["a"], "k0", "k0", null, "connections"],
  ])("closing %s", (_name, aliases, close, active, next, view) => {
    workspaceStore.set({ terminals: tabs(aliases), activeTerminal: active, view: "terminal" });
    closeTerminal(close);
    expect(workspaceStore.get().activeTerminal).toBe(next);
    expect(workspaceStore.get().view).toBe(view);
    expect(log().at(-1)).toBe("info:Terminal closed");
  });

  it("the label of the remaining tab goes back to the bare alias", () => {
    workspaceStore.set({ terminals: tabs(["a", "a"]), activeTerminal: "k0" });
    closeTerminal("k0");
    const list = workspaceStore.get().terminals;
    expect(terminalTabLabels(list).get("k1")).toBe("a");
  });
});

describe("terminal writers", () => {
  it("waits for a writer, resolves false after the limit, and types through it", async () => {
    vi.useFakeTimers();
    const never = waitForTerminalWriter("none");
    const later = waitForTerminalWriter("k");
    const typed: string[] = [];
    registerTerminalWriter("k", (text) => typed.push(text));
    await expect(later).resolves.toBe(true);
    await expect(waitForTerminalWriter("k")).resolves.toBe(true);
    vi.advanceTimersByTime(15000);
    await expect(never).resolves.toBe(false);
    expect(typeIntoTerminal("k", "ls\r")).toBe(true);
    expect(typeIntoTerminal("none", "ls\r")).toBe(false);
    expect(typed).toEqual(["ls\r"]);
  });

  it.each([
    ["one\ntwo\nthree\n", "one\rtwo\rthree\r"],
    ["one\r\ntwo\r\nthree\r\n", "one\rtwo\rthree\r"],
    ["a\r\n\r\nb", "a\r\rb\r"],
    ["x\n\n\n", "x\r"],
  ])("snippet %j is typed as %j", (command, typed) => {
    expect(snippetKeystrokes(command)).toBe(typed);
  });
});
