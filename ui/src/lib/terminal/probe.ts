// What automation may read of the open terminals (their text and byte counts). Only the test
// hook, which exists under WebDriver alone, reads it.
import type { Terminal } from "@xterm/xterm";
import type { TerminalFeed } from "./feed";

export interface ProbeEntry { term: Terminal; feed: TerminalFeed; state: () => string }

export const terminalProbe = new Map<string, ProbeEntry>();

export function terminalText(key: string, lines = 200): string | null {
  const entry = terminalProbe.get(key);
  if (!entry) return null;
  const buffer = entry.term.buffer.active;
  let end = buffer.length;
  while (end > 0 && (buffer.getLine(end - 1)?.translateToString(true) ?? "") === "") end--;
  const out: string[] = [];
  for (let i = Math.max(0, end - lines); i < end; i++) out.push(buffer.getLine(i)?.translateToString(true) ?? "");
  return out.join("\n").replace(/\n+$/, "");
}
