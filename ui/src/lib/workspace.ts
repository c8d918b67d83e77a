import { createStore } from "./store";
import { translate } from "../i18n/i18n";
import { describeError, type ErrorText } from "./errors";
import { toFailure, type ErrorRecord, type Failure } from "./ipc";
import { sshCommands, type ConnectEvent, type PromptAnswer, type PromptEvent, type SshHostsResult } from "./commands/ssh";
import type { TransferJob } from "./files/transferJob";

export type View = "connections" | "sftp" | "platform" | "settings" | "terminal";

export interface TerminalTab {
  key: string;
  alias: string;
  sessionId: number;
}

export type LogLevel = "info" | "warn" | "error";

export interface LogEntry {
  id: number;
  at: number;
  level: LogLevel;
  alias?: string;
  message: string;
  detail?: string;
}

export interface LogInput {
  level: LogLevel;
  message: string;
  alias?: string;
  detail?: string;
  at?: number;
}

/** A prompt event as it arrived, with the alias of the connect that asked (several may be queued). */
export type QueuedPrompt = PromptEvent & { alias: string };

export type SessionRecord =
  | { state: "connecting"; stage: "connecting" | "authenticating" }
  | { state: "connected"; sessionId: number }
  // The failure as the back end gave it (kind and arguments), so that its text is drawn in the
  // language shown at the time: `sessionErrorText` turns it into words.
  | { state: "error"; error: Failure };

/** What a file pane shows: the local disk, or a host's file system over its SSH session. */
export type PaneSource = { kind: "local" } | { kind: "sftp"; alias: string; sessionId: number };
export type PaneIndex = 0 | 1;

export type HostKeyChangedRecord = ErrorRecord & { alias: string };

export const LOG_LIMIT = 500;

/** The sync store's view of its log, set here while sync is set up (the Logs page's second tab). */
export interface SyncLogView {
  title: string;
  load: () => Promise<{ at: number; level: LogLevel; message: string }[]>;
  subscribe: (fire: () => void) => () => void;
}

export interface WorkspaceState {
  view: View;
  settingsSection: string | null;
  hosts: SshHostsResult | null;
  hostsError: string | null;
  sessions: Record<string, SessionRecord>;
  terminals: TerminalTab[];
  activeTerminal: string | null;
  panes: [PaneSource, PaneSource];
  activePane: PaneIndex;
  /** Transfer jobs in start order; the files view owns their records. */
  transfers: TransferJob[];
  /** Raised per source key when a transfer that touched it ends: panes on it reload. */
  sourceVersions: Record<string, number>;
  prompts: QueuedPrompt[];
  hostKeyChanged: HostKeyChangedRecord | null;
  log: LogEntry[];
  syncLog: SyncLogView | null;
  configVersion: number;
}

const LOCAL: PaneSource = { kind: "local" };

export function initialWorkspace(): WorkspaceState {
  return {
    view: "connections",
    settingsSection: null,
    hosts: null,
    hostsError: null,
    sessions: {},
    terminals: [],
    activeTerminal: null,
    panes: [LOCAL, LOCAL],
    activePane: 0,
    transfers: [],
    sourceVersions: {},
    prompts: [],
    hostKeyChanged: null,
    log: [],
    syncLog: null,
    configVersion: 0,
  };
}

export const workspaceStore = createStore<WorkspaceState>(initialWorkspace());

/** Shows a view; the terminal view with no terminal open shows Connections instead. */
export function showView(view: View, settingsSection?: string | null): void {
  const { terminals } = workspaceStore.get();
  const next: View = view === "terminal" && terminals.length === 0 ? "connections" : view;
  workspaceStore.set(
    settingsSection === undefined ? { view: next } : { view: next, settingsSection },
  );
}

export function openSettings(section: string | null = null): void {
  showView("settings", section);
}

let nextLogId = 1;

export function appendLog(input: LogInput): LogEntry {
  const entry: LogEntry = { ...input, id: nextLogId++, at: input.at ?? Date.now() };
  workspaceStore.set((s) => ({ log: [...s.log, entry].slice(-LOG_LIMIT) }));
  return entry;
}

export function clearLog(): void {
  workspaceStore.set({ log: [] });
}

/** Tab labels: the alias, numbered "(n)" in tab order when several tabs share it. */
export function terminalTabLabels(terminals: TerminalTab[]): Map<string, string> {
  const totals = new Map<string, number>();
  for (const t of terminals) totals.set(t.alias, (totals.get(t.alias) ?? 0) + 1);
  const seen = new Map<string, number>();
  const labels = new Map<string, string>();
  for (const t of terminals) {
    const n = (seen.get(t.alias) ?? 0) + 1;
    seen.set(t.alias, n);
    labels.set(t.key, (totals.get(t.alias) ?? 0) > 1 ? `${t.alias} (${n})` : t.alias);
  }
  return labels;
}
export const terminalLabels = terminalTabLabels;

// ---- SSH errors ----

const SSH_KINDS = new Set(["connect", "authFailed", "cancelled", "hostKeyChanged", "notSupported", "notConnected", "ssh"]);

function asRecord(error: unknown): ErrorRecord | null {
  return error !== null && typeof error === "object" && typeof (error as ErrorRecord).kind === "string"
    ? (error as ErrorRecord) : null;
}

/** The connection texts of the SSH kinds; any other failure reads as describeError gives it. */
export function sshErrorText(error: unknown): ErrorText {
  const record = asRecord(error);
  if (record && SSH_KINDS.has(record.kind)) {
    return { text: translate(`workspace.ssh.${record.kind}`), detail: typeof record.message === "string" ? record.message : "" };
  }
  return describeError(error);
}

/** The text and detail of a failed connect's session record, in the current language. */
export function sessionErrorText(record: { error: Failure }): ErrorText {
  return sshErrorText(record.error);
}

// ---- hosts ----

export async function refreshHosts(): Promise<void> {
  try {
    const hosts = await sshCommands.hosts();
    workspaceStore.set({ hosts, hostsError: null });
  } catch (error) {
    const failure = toFailure(error);
    workspaceStore.set({ hostsError: typeof failure === "string" ? failure : String(failure.message ?? failure) });
  }
}

/** The host drawer wrote ~/.ssh/config: the config editor reads it again unless it holds edits. */
export function bumpConfigVersion(): void {
  workspaceStore.set((s) => ({ configVersion: s.configVersion + 1 }));
}

// ---- connects ----

const pendingConnects = new Map<string, Promise<number>>();

function setSession(alias: string, record: SessionRecord): void {
  workspaceStore.set((s) => ({ sessions: { ...s.sessions, [alias]: record } }));
}

export function connectHost(alias: string): Promise<number> {
  const pending = pendingConnects.get(alias);
  if (pending) return pending;

  setSession(alias, { state: "connecting", stage: "connecting" });
  const host = workspaceStore.get().hosts?.hosts.find((h) => h.alias === alias);
  appendLog({
    level: "info",
    alias,
    message: host ? translate("workspace.connectingTo", { host: host.hostname, port: host.port }) : translate("workspace.connecting"),
  });

  // Prompts of this connect leave the queue when it settles: nothing waits for their answers any more.
  const promptIds = new Set<number>();
  const onEvent = (event: ConnectEvent) => {
    if (!event || typeof event !== "object") return;
    if (event.type === "stage") {
      if (event.stage === "connecting" || event.stage === "authenticating") {
        if (workspaceStore.get().sessions[alias]?.state === "connecting") setSession(alias, { state: "connecting", stage: event.stage });
      }
      return;
    }
    if (event.type === "hostKey" || event.type === "passphrase" || event.type === "password" || event.type === "keyboardInteractive") {
      promptIds.add(event.promptId);
      workspaceStore.set((s) => ({ prompts: [...s.prompts, { ...event, alias }] }));
      if (event.type === "hostKey") {
        appendLog({ level: "warn", alias, message: translate("workspace.hostKeyPending"), detail: `${event.algorithm} ${event.fingerprint}` });
      }
    }
  };

  let channel: { close(): void } | null = null;
  const run = (async () => {
    try {
      const call = sshCommands.connect(alias, onEvent);
      channel = call.channel;
      const { sessionId, created } = await call.result;
      setSession(alias, { state: "connected", sessionId });
      appendLog({ level: "info", alias, message: translate(created ? "workspace.connected" : "workspace.reused") });
      return sessionId;
    } catch (error) {
      const failure = toFailure(error);
      const record = asRecord(failure);
      if (record?.kind === "hostKeyChanged") workspaceStore.set({ hostKeyChanged: { ...record, alias } });
      const { text, detail } = sshErrorText(failure);
      setSession(alias, { state: "error", error: failure });
      if (record?.kind === "cancelled") appendLog({ level: "warn", alias, message: translate("workspace.cancelled") });
      else appendLog({ level: "error", alias, message: text, ...(detail ? { detail } : {}) });
      throw failure;
    } finally {
      pendingConnects.delete(alias);
      channel?.close();
      if (promptIds.size > 0) workspaceStore.set((s) => ({ prompts: s.prompts.filter((p) => !promptIds.has(p.promptId)) }));
    }
  })();
  pendingConnects.set(alias, run);
  return run;
}

/** Answers a queued prompt once; a prompt no longer queued (answered, or its connect settled) is left alone. */
export function answerPrompt(promptId: number, answer: PromptAnswer): void {
  if (!workspaceStore.get().prompts.some((p) => p.promptId === promptId)) return;
  workspaceStore.set((s) => ({ prompts: s.prompts.filter((p) => p.promptId !== promptId) }));
  sshCommands.answer(promptId, answer).catch(() => {});
}

export function clearHostKeyChanged(): void {
  workspaceStore.set({ hostKeyChanged: null });
}

export async function disconnectHost(alias: string): Promise<void> {
  const record = workspaceStore.get().sessions[alias];
  if (record?.state === "connected") {
    try {
      await sshCommands.disconnect(record.sessionId);
    } catch {
      // the record goes anyway
    }
  }
  if (record) appendLog({ level: "info", alias, message: translate("workspace.disconnected") });
  workspaceStore.set((s) => {
    const sessions = { ...s.sessions };
    delete sessions[alias];
    const panes = s.panes.map((p) => (p.kind === "sftp" && p.alias === alias ? LOCAL : p)) as [PaneSource, PaneSource];
    return { sessions, panes };
  });
}

// ---- terminal tabs ----

function newKey(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `t-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

export async function openTerminal(alias: string): Promise<string> {
  const sessionId = await connectHost(alias);
  const tab: TerminalTab = { key: newKey(), alias, sessionId };
  workspaceStore.set((s) => ({ terminals: [...s.terminals, tab], activeTerminal: tab.key, view: "terminal" }));
  appendLog({ level: "info", alias, message: translate("workspace.terminalOpened") });
  return tab.key;
}

export function activateTerminal(key: string): void {
  if (!workspaceStore.get().terminals.some((t) => t.key === key)) return;
  workspaceStore.set({ activeTerminal: key, view: "terminal" });
}

export async function reconnectTerminal(key: string): Promise<void> {
  const tab = workspaceStore.get().terminals.find((t) => t.key === key);
  if (!tab) return;
  const sessionId = await connectHost(tab.alias);
  workspaceStore.set((s) => ({ terminals: s.terminals.map((t) => (t.key === key ? { ...t, sessionId } : t)) }));
}

export function closeTerminal(key: string): void {
  const { terminals, activeTerminal, view } = workspaceStore.get();
  const index = terminals.findIndex((t) => t.key === key);
  if (index < 0) return;
  const tab = terminals[index];
  writers.delete(key);
  const rest = terminals.filter((t) => t.key !== key);
  let active = activeTerminal;
  if (activeTerminal === key) active = rest.length === 0 ? null : rest[Math.min(index, rest.length - 1)].key;
  workspaceStore.set({
    terminals: rest,
    activeTerminal: active,
    view: view === "terminal" && rest.length === 0 ? "connections" : view,
  });
  appendLog({ level: "info", alias: tab.alias, message: translate("workspace.terminalClosed") });
}

// ---- file panes and SFTP hand-off ----

/** Puts a source into a pane slot (the pane is made anew when its source key changes) and makes it active. */
export function setPaneSource(pane: PaneIndex, source: PaneSource): void {
  workspaceStore.set((s) => {
    const panes = [...s.panes] as [PaneSource, PaneSource];
    panes[pane] = source;
    return { panes, activePane: pane };
  });
}

export function setActivePane(pane: PaneIndex): void {
  if (workspaceStore.get().activePane !== pane) workspaceStore.set({ activePane: pane });
}

export async function openSftpPane(pane: PaneIndex, alias: string): Promise<void> {
  const sessionId = await connectHost(alias);
  setPaneSource(pane, { kind: "sftp", alias, sessionId });
}

export async function openSftp(alias: string): Promise<void> {
  await openSftpPane(1, alias);
  workspaceStore.set({ view: "sftp" });
  appendLog({ level: "info", alias, message: translate("workspace.sftpOpened") });
}

// ---- terminal writer registry ----

type Writer = (text: string) => void;
const writers = new Map<string, Writer>();
const waiters = new Map<string, Set<() => void>>();

export function registerTerminalWriter(key: string, writer: Writer): void {
  writers.set(key, writer);
  const list = waiters.get(key);
  if (!list) return;
  waiters.delete(key);
  for (const wake of list) wake();
}

export function waitForTerminalWriter(key: string, limitMs = 15000): Promise<boolean> {
  if (writers.has(key)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const list = waiters.get(key) ?? new Set<() => void>();
    waiters.set(key, list);
    const wake = () => {
      clearTimeout(timer);
      resolve(true);
    };
    const timer = setTimeout(() => {
      list.delete(wake);
      if (list.size === 0 && waiters.get(key) === list) waiters.delete(key);
      resolve(false);
    }, limitMs);
    list.add(wake);
  });
}

export function typeIntoTerminal(key: string, text: string): boolean {
  const writer = writers.get(key);
  if (!writer) return false;
  writer(text);
  return true;
}

/** How a snippet reaches a shell: one Enter (CR) per line, blank lines kept, one final Enter. */
export function snippetKeystrokes(command: string): string {
  const lines = command.replace(/\r\n?/g, "\n").replace(/\n+$/, "").split("\n");
  return `${lines.join("\r")}\r`;
}

/** For tests: forgets every pending connect and writer. */
export function resetWorkspaceForTests(): void {
  pendingConnects.clear();
  writers.clear();
  waiters.clear();
  workspaceStore.set(initialWorkspace());
}
