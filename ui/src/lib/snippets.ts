import { translate } from "../i18n/i18n";
import { describeError, errorLine, type ErrorText } from "./errors";
import { showToast } from "./toasts";
import { storeCommands, type Snippet } from "./commands/stores";
import type { SshHost } from "./commands/ssh";
import {
  activateTerminal, openTerminal, snippetKeystrokes, sshErrorText, typeIntoTerminal, waitForTerminalWriter,
  type TerminalTab,
} from "./workspace";
import { isCancelled } from "./errors";

export const NAME_MAX = 120;
export const DESCRIPTION_MAX = 500;

export function emptySnippet(): Snippet {
  return { id: "", name: "", command: "", description: "", hosts: [], updatedAt: 0 };
}

export function matchesSnippet(snippet: Snippet, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  return [snippet.name, snippet.command, snippet.description, ...snippet.hosts].some((f) => f.toLowerCase().includes(q));
}

export interface SnippetProblems {
  name?: string;
  command?: string;
}

/** The page's own checks; everything else (lengths, control characters) is the back end's to refuse. */
export function snippetProblems(draft: Snippet): SnippetProblems {
  const problems: SnippetProblems = {};
  if (draft.name.trim() === "") problems.name = "snippets.nameRequired";
  if (draft.command.trim() === "") problems.command = "snippets.commandRequired";
  return problems;
}

/** What is sent: id and updatedAt untouched, so saving an existing snippet never duplicates it. */
export function preparedSnippet(draft: Snippet): Snippet {
  return {
    id: draft.id,
    name: draft.name.trim(),
    command: draft.command.replace(/\r\n/g, "\n").trimEnd(),
    description: draft.description.trim().slice(0, DESCRIPTION_MAX),
    hosts: [...draft.hosts],
    updatedAt: draft.updatedAt,
  };
}

export type SaveOutcome = { ok: true; list: Snippet[] } | { ok: false; error: ErrorText };

export async function saveSnippet(draft: Snippet): Promise<SaveOutcome> {
  const snippet = preparedSnippet(draft);
  try {
    const list = await storeCommands.snippetsSave(snippet);
    showToast({
      tone: "success",
      text: snippet.id !== "" ? translate("snippets.saved") : translate("snippets.added", { name: snippet.name }),
    });
    return { ok: true, list };
  } catch (error) {
    return { ok: false, error: describeError(error) };
  }
}

export async function deleteSnippet(snippet: Snippet): Promise<Snippet[] | null> {
  try {
    return await storeCommands.snippetsDelete(snippet.id);
  } catch (error) {
    showToast({ tone: "error", text: translate("snippets.deleteFailed"), detail: errorLine(error) });
    return null;
  }
}

/** Open terminals for the Run menu: those on the snippet's hosts first, each part in tab order. */
export function openTerminalOrder(snippet: Pick<Snippet, "hosts">, terminals: TerminalTab[]): TerminalTab[] {
  if (snippet.hosts.length === 0) return terminals;
  const named = new Set(snippet.hosts);
  return [...terminals.filter((t) => named.has(t.alias)), ...terminals.filter((t) => !named.has(t.alias))];
}

/** Hosts for a new terminal, in config order; null while no host list exists. */
export function newTerminalHosts(snippet: Pick<Snippet, "hosts">, hosts: SshHost[] | null): SshHost[] | null {
  if (hosts === null) return null;
  if (snippet.hosts.length === 0) return hosts;
  const named = new Set(snippet.hosts);
  return hosts.filter((h) => named.has(h.alias));
}

/** The editor's chips: every config alias in order, then the checked aliases the config lacks. */
export function hostChips(configAliases: string[], checked: string[]): string[] {
  const known = new Set(configAliases);
  return [...configAliases, ...checked.filter((a) => !known.has(a))];
}

export function toggleHost(checked: string[], alias: string): string[] {
  return checked.includes(alias) ? checked.filter((a) => a !== alias) : [...checked, alias];
}

/** Types the command into a terminal once it can take input; false (and a toast) when it never could. */
export async function runInTerminal(key: string, label: string, command: string, limitMs = 15000): Promise<boolean> {
  activateTerminal(key);
  const ready = await waitForTerminalWriter(key, limitMs);
  if (ready && typeIntoTerminal(key, snippetKeystrokes(command))) return true;
  showToast({ tone: "error", text: translate("snippets.notReady", { label }) });
  return false;
}

export async function runOnHost(alias: string, command: string, limitMs = 15000): Promise<boolean> {
  let key: string;
  try {
    key = await openTerminal(alias);
  } catch (error) {
    if (!isCancelled(error)) {
      const { text, detail } = sshErrorText(error);
      showToast(detail ? { tone: "error", text, detail } : { tone: "error", text });
    }
    return false;
  }
  return runInTerminal(key, alias, command, limitMs);
}
