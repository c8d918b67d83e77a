import { createStore } from "./store";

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

export const LOG_LIMIT = 500;

// The workspace's other slots (hosts, sessions, panes, transfers, prompts …) belong to
// the views that fill them and join this record with them.
export interface WorkspaceState {
  view: View;
  settingsSection: string | null;
  terminals: TerminalTab[];
  activeTerminal: string | null;
  log: LogEntry[];
}

export const workspaceStore = createStore<WorkspaceState>({
  view: "connections",
  settingsSection: null,
  terminals: [],
  activeTerminal: null,
  log: [],
});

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
export function terminalLabels(terminals: TerminalTab[]): Map<string, string> {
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
