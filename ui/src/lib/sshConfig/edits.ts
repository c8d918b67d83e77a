// Edits of the config text. Each one reads the current draft again and returns a new draft in
// which only the touched lines changed: comments, blank lines, indentation, key spelling and
// separators of every other line stay as they were.
import {
  blockAlias, directiveLine, extendedEnd, parseConfig, readLine, splitArgs, uniqueAlias, type Block, type ParsedConfig,
} from "./model";

export const CANONICAL_ORDER = [
  "hostname", "user", "port", "identityfile", "identitiesonly", "addkeystoagent", "forwardagent", "proxyjump",
  "proxycommand", "serveraliveinterval", "serveralivecountmax", "connecttimeout",
];

export const CANONICAL_SPELLING: Record<string, string> = {
  host: "Host", hostname: "HostName", user: "User", port: "Port", identityfile: "IdentityFile",
  identitiesonly: "IdentitiesOnly", addkeystoagent: "AddKeysToAgent", forwardagent: "ForwardAgent",
  proxyjump: "ProxyJump", proxycommand: "ProxyCommand", serveraliveinterval: "ServerAliveInterval",
  serveralivecountmax: "ServerAliveCountMax", connecttimeout: "ConnectTimeout",
};

const rank = (key: string) => {
  const i = CANONICAL_ORDER.indexOf(key);
  return i < 0 ? CANONICAL_ORDER.length : i;
};

const blank = (line: string | undefined) => line !== undefined && line.trim() === "";

function splice(lines: string[], at: number, remove: number, insert: string[] = []): string {
  const out = lines.slice();
  out.splice(at, remove, ...insert);
  return out.join("\n");
}

/** The file's indent: the first non-empty indent on the first directive of a non-global block, else four spaces. */
function fileIndent(parsed: ParsedConfig): string {
  for (const b of parsed.blocks) {
    if (b.kind === "global" || b.directives.length === 0) continue;
    if (b.directives[0].indent !== "") return b.directives[0].indent;
  }
  return "    ";
}

function blockIndent(parsed: ParsedConfig, b: Block): string {
  if (b.kind === "global") return "";
  return b.directives.length > 0 ? b.directives[0].indent : fileIndent(parsed);
}

/** Where a new line of a key goes: after the last of its key, else after the last that comes no later in the canonical order, else after the header. */
function insertionLine(b: Block, key: string): number {
  const same = b.directives.filter((d) => d.key === key);
  if (same.length > 0) return same[same.length - 1].line + 1;
  const earlier = b.directives.filter((d) => rank(d.key) <= rank(key));
  if (earlier.length > 0) return earlier[earlier.length - 1].line + 1;
  if (b.header !== null) return b.header + 1;
  return b.directives[0]?.line ?? 0;
}

/** Rewrites a set of lines at once: each entry replaces (or with null removes) a line; inserts go before a line. */
function rewrite(lines: string[], replace: Map<number, string | null>, inserts: { at: number; lines: string[] }[] = []): string {
  const out: string[] = [];
  for (let i = 0; i <= lines.length; i++) {
    for (const ins of inserts) if (ins.at === i) out.push(...ins.lines);
    if (i === lines.length) break;
    if (replace.has(i)) {
      const r = replace.get(i)!;
      if (r !== null) out.push(r);
    } else out.push(lines[i]);
  }
  return out.join("\n");
}

/** Edit 1: a single value; empty removes every directive of the key from the block. */
export function setValue(text: string, index: number, key: string, value: string): string {
  const parsed = parseConfig(text);
  const b = parsed.blocks[index];
  if (!b) return text;
  const v = value.trim();
  const same = b.directives.filter((d) => d.key === key);
  const replace = new Map<number, string | null>();
  same.forEach((d, i) => replace.set(d.line, i === 0 && v !== "" ? directiveLine(d.indent, d.keyRaw, d.separator, [v]) : null));
  if (v === "" || same.length > 0) return rewrite(parsed.lines, replace);
  const line = directiveLine(blockIndent(parsed, b), CANONICAL_SPELLING[key] ?? key, " ", [v]);
  return rewrite(parsed.lines, replace, [{ at: insertionLine(b, key), lines: [line] }]);
}

/** Edit 2: the list of values of a multi-value key, rewritten in order. */
export function setValues(text: string, index: number, key: string, values: string[]): string {
  const parsed = parseConfig(text);
  const b = parsed.blocks[index];
  if (!b) return text;
  const same = b.directives.filter((d) => d.key === key);
  const replace = new Map<number, string | null>();
  // An empty value has no line: OpenSSH refuses the whole file over a key without its argument.
  same.forEach((d, i) => replace.set(d.line, i < values.length && values[i] !== "" ? directiveLine(d.indent, d.keyRaw, d.separator, [values[i]]) : null));
  const extra = values.slice(same.length).filter((v) => v !== "");
  if (extra.length === 0) return rewrite(parsed.lines, replace);
  const spelling = same[0]?.keyRaw ?? CANONICAL_SPELLING[key] ?? key;
  const indent = blockIndent(parsed, b);
  return rewrite(parsed.lines, replace, [{ at: insertionLine(b, key), lines: extra.map((v) => directiveLine(indent, spelling, " ", [v])) }]);
}

/** Edit 5: one line's value, read from the typed text; indent, key and separator stay. */
export function setLineValue(text: string, line: number, typed: string): string {
  const lines = text.split("\n");
  const r = readLine(lines[line] ?? "");
  if (!r) return text;
  return splice(lines, line, 1, [directiveLine(r.indent, r.keyRaw, r.separator, splitArgs(typed))]);
}

/** Edit 6. */
export function deleteLine(text: string, line: number): string {
  const lines = text.split("\n");
  if (line < 0 || line >= lines.length) return text;
  return splice(lines, line, 1);
}

/** Edit 7: a new directive after the block's last one (after the header when it has none). */
export function appendParameter(text: string, index: number, key: string, value: string): string {
  const parsed = parseConfig(text);
  const b = parsed.blocks[index];
  if (!b) return text;
  const at = b.directives.length > 0 ? b.directives[b.directives.length - 1].line + 1 : b.header !== null ? b.header + 1 : 0;
  return splice(parsed.lines, at, 0, [directiveLine(blockIndent(parsed, b), key.trim(), " ", splitArgs(value.trim()))]);
}

/** Edit 8: a Host block's header with new patterns. */
export function renamePatterns(text: string, index: number, patterns: string[]): string {
  const parsed = parseConfig(text);
  const b = parsed.blocks[index];
  if (!b || b.kind !== "host" || b.header === null) return text;
  const r = readLine(parsed.lines[b.header])!;
  return splice(parsed.lines, b.header, 1, [directiveLine(r.indent, r.keyRaw, r.separator, patterns)]);
}

/** Drops trailing blank lines; the text then ends with exactly one line break (or is empty). */
function withoutTrailingBlanks(lines: string[]): string[] {
  const out = lines.slice();
  while (out.length > 0 && out[out.length - 1].trim() === "") out.pop();
  return out;
}

/** Edit 9: a new Host block; above a final "Host *" catch-all so it keeps applying after the new host's values. */
export function addHost(text: string): { text: string; index: number; alias: string } {
  const parsed = parseConfig(text);
  const alias = uniqueAlias(parsed, "new-host");
  const header = `Host ${alias}`;
  const last = parsed.blocks[parsed.blocks.length - 1];
  let next: string;
  if (last.kind === "host" && last.patterns.length === 1 && last.patterns[0] === "*") {
    const at = last.start;
    const before = parsed.lines.slice(0, at);
    const insert = [...(at > 0 && !blank(before[at - 1]) ? [""] : []), header, ""];
    next = splice(parsed.lines, at, 0, insert);
  } else {
    const kept = withoutTrailingBlanks(parsed.lines);
    next = [...kept, ...(kept.length > 0 ? [""] : []), header, ""].join("\n");
  }
  const reparsed = parseConfig(next);
  const index = reparsed.blocks.findIndex((b) => b.kind === "host" && b.patterns.length === 1 && b.patterns[0] === alias);
  return { text: next, index, alias };
}

/** Edit 10: a block with the comments right above it and the indented comments after it; blank lines tidied. */
export function deleteBlock(text: string, index: number): string {
  const parsed = parseConfig(text);
  const b = parsed.blocks[index];
  if (!b || b.kind === "global") return text;
  const end = extendedEnd(parsed, index);
  const finalBreak = text.endsWith("\n");
  const body = finalBreak ? parsed.lines.slice(0, -1) : parsed.lines;
  let before = body.slice(0, b.start);
  let after = body.slice(end + 1);
  const isBlankLine = (l: string) => l.trim() === "";
  if (before.length === 0) {
    while (after.length > 0 && isBlankLine(after[0])) after = after.slice(1);
  } else {
    let tail = 0;
    while (tail < before.length && isBlankLine(before[before.length - 1 - tail])) tail++;
    let head = 0;
    while (head < after.length && isBlankLine(after[head])) head++;
    if (tail + head > 1) {
      before = [...before.slice(0, before.length - tail), ""];
      after = after.slice(head);
    }
  }
  let lines = [...before, ...after];
  let trailing = 0;
  while (trailing < lines.length && isBlankLine(lines[lines.length - 1 - trailing])) trailing++;
  if (trailing >= 2) lines = lines.slice(0, lines.length - trailing + 1);
  if (lines.length === 0) return "";
  return lines.join("\n") + (finalBreak ? "\n" : "");
}

/** Edit 11: a copy of a Host block right after it, named after its alias with "-copy". */
export function duplicateBlock(text: string, index: number): { text: string; index: number } {
  const parsed = parseConfig(text);
  const b = parsed.blocks[index];
  if (!b || b.kind !== "host" || b.header === null) return { text, index };
  const end = extendedEnd(parsed, index);
  const copy = parsed.lines.slice(b.header, end + 1);
  const alias = uniqueAlias(parsed, `${blockAlias(b) ?? "host"}-copy`);
  const r = readLine(copy[0])!;
  copy[0] = directiveLine(r.indent, r.keyRaw, r.separator, [alias]);
  const nextLine = parsed.lines[end + 1];
  const insert = ["", ...copy, ...(nextLine !== undefined && !blank(nextLine) ? [""] : [])];
  const next = splice(parsed.lines, end + 1, 0, insert);
  const reparsed = parseConfig(next);
  return { text: next, index: reparsed.blocks.findIndex((x) => x.header === end + 2) };
}
