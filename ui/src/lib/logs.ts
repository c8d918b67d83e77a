// Rules of the Logs page: the level filter and search, newest first, the time column and the
// plain-text copy of the whole session log.
import { formatDayMonth, formatTimeSeconds } from "../i18n/i18n";
import type { LogLevel } from "./workspace";

export interface LogLine {
  id?: number;
  at: number;
  level: LogLevel;
  alias?: string;
  message: string;
  detail?: string;
}

export type LevelFilter = "all" | "problems";

/** The entries that pass the filter, newest first (a later entry first among equal times). */
export function filterLog<T extends LogLine>(entries: T[], level: LevelFilter, query: string): T[] {
  const q = query.trim().toLowerCase();
  const kept = entries
    .map((entry, index) => ({ entry, index }))
    .filter(({ entry }) => level === "all" || entry.level !== "info")
    .filter(({ entry }) => !q || [entry.message, entry.detail ?? "", entry.alias ?? ""].some((t) => t.toLowerCase().includes(q)));
  kept.sort((a, b) => b.entry.at - a.entry.at || b.index - a.index);
  return kept.map((k) => k.entry);
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** The time of day for an entry of today, else the day and month before it. */
export function logTime(at: number, now: number = Date.now()): string {
  const time = formatTimeSeconds(at);
  return sameDay(new Date(at), new Date(now)) ? time : `${formatDayMonth(at)} ${time}`;
}

/** All entries, unfiltered, oldest first: "ISO time LEVEL [alias] message — detail". */
export function logCopyText(entries: LogLine[]): string {
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => a.entry.at - b.entry.at || a.index - b.index)
    .map(({ entry: e }) => `${new Date(e.at).toISOString()} ${e.level.toUpperCase()}${e.alias ? ` [${e.alias}]` : ""} ${e.message}${e.detail ? ` — ${e.detail}` : ""}`)
    .join("\n");
}
