// What the form refuses to write into the draft: a field with a problem shows it and the draft
// keeps the last acceptable value. Results are catalogue keys under config.problems (or config.form).

import { argumentProblem, splitArgs } from "./model";

const INTEGER_KEYS = new Set(["serveraliveinterval", "serveralivecountmax", "connecttimeout"]);

export function valueProblem(key: string, value: string): string | null {
  const v = value.trim();
  if (v === "") return null;
  const written = argumentProblem(v);
  if (written !== null) return written;
  if ((key === "hostname" || key === "proxyjump") && /\s/.test(v)) return "config.problems.spaces";
  if (key === "port" && (!/^\d+$/.test(v) || Number(v) < 1 || Number(v) > 65535)) return "config.problems.port";
  if (INTEGER_KEYS.has(key) && !/^\d+$/.test(v)) return "config.problems.integer";
  return null;
}

export function splitPatterns(text: string): string[] {
  return text.split(/\s+/).filter((p) => p !== "");
}

export function patternsProblem(text: string): string | null {
  const patterns = splitPatterns(text);
  if (patterns.length === 0) return "config.problems.patternsEmpty";
  if (patterns.some((p) => p.includes('"') || p.includes("#"))) return "config.problems.patternsQuotes";
  if (patterns.some((p) => argumentProblem(p) !== null)) return "config.problems.backslash";
  if (patterns.every((p) => p.startsWith("!"))) return "config.problems.onlyNegations";
  return null;
}

export const FIELD_KEYS = new Set([
  "hostname", "user", "port", "identityfile", "identitiesonly", "addkeystoagent", "forwardagent", "proxyjump",
  "serveraliveinterval", "serveralivecountmax", "connecttimeout",
]);

export function parameterNameProblem(name: string): string | null {
  const n = name.trim();
  if (n === "") return "config.problems.keyEmpty";
  if (!/^[A-Za-z][A-Za-z0-9]*$/.test(n)) return "config.problems.keyLatin";
  const lower = n.toLowerCase();
  if (lower === "host" || lower === "match") return "config.problems.keyHostMatch";
  if (FIELD_KEYS.has(lower)) return "config.form.hasField";
  return null;
}

/** A value typed as in the file: its quotes are the file's own, each argument must still be writable. */
export function otherValueProblem(value: string): string | null {
  if (/[\r\n]/.test(value)) return "config.problems.newlines";
  return splitArgs(value).some((a) => argumentProblem(a) !== null) ? "config.problems.backslash" : null;
}
