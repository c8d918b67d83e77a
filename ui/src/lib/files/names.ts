import type { Platform } from "../platform";

export type NameProblem = "empty" | "reserved" | "tooLong" | "slash" | "windowsChars" | "trailing" | "windowsReserved";

// Unicode White_Space (JavaScript's trim differs: it keeps U+0085 and removes U+FEFF).
const WHITE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const EDGES = new RegExp(`^[${WHITE}]+|[${WHITE}]+$`, "g");

export function trimWhiteSpace(text: string): string {
  return text.replace(EDGES, "");
}

const WINDOWS_CHARS = /[<>:"\\|?*\u0000-\u001f]/;
const WINDOWS_RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** The first rule a new file or folder name breaks, or null; the name is sent as typed, never trimmed. */
export function nameProblem(name: string, os: Platform): NameProblem | null {
  if (trimWhiteSpace(name) === "") return "empty";
  if (name === "." || name === "..") return "reserved";
  if (utf8Length(name) > 255) return "tooLong";
  if (name.includes("/") || name.includes("\u0000")) return "slash";
  if (os === "windows") {
    if (WINDOWS_CHARS.test(name)) return "windowsChars";
    if (name.endsWith(" ") || name.endsWith(".")) return "trailing";
    const stem = name.split(".")[0].replace(/ +$/, "").toUpperCase();
    if (WINDOWS_RESERVED.test(stem)) return "windowsReserved";
  }
  return null;
}

/** The part of a name a rename field selects: up to the last dot, unless that dot starts the name. */
export function stemEnd(name: string): number {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? dot : name.length;
}
