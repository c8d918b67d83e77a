// A small reading of ~/.ssh/config for the editor: blocks and directives with their lines, so
// that every edit rewrites only the lines it touches, and OpenSSH's first-value-wins rule, so
// that each field can say which value is in effect for a host and where it comes from.

export interface Directive {
  line: number;
  /** Lower case, for comparisons. */
  key: string;
  /** As written in the file. */
  keyRaw: string;
  indent: string;
  separator: string;
  args: string[];
}

export type BlockKind = "global" | "host" | "match";

export interface Block {
  kind: BlockKind;
  patterns: string[];
  header: number | null;
  /** The header, moved up over the comment lines directly above it. */
  start: number;
  /** The last directive, or the header; -1 for a global block without directives. */
  end: number;
  directives: Directive[];
}

export interface ParsedConfig {
  lines: string[];
  blocks: Block[];
}

export interface LineReading {
  indent: string;
  keyRaw: string;
  separator: string;
  args: string[];
}

/** Splits at white space outside double quotes; the quotes go, and "" is an empty argument. */
export function splitArgs(text: string): string[] {
  const out: string[] = [];
  let cur = "";
  let inArg = false;
  let quoted = false;
  for (const ch of text) {
    if (quoted) {
      if (ch === '"') quoted = false;
      else cur += ch;
      continue;
    }
    if (ch === '"') {
      quoted = true;
      inArg = true;
    } else if (/\s/.test(ch)) {
      if (inArg) out.push(cur);
      cur = "";
      inArg = false;
    } else {
      cur += ch;
      inArg = true;
    }
  }
  if (inArg) out.push(cur);
  return out;
}

const isComment = (line: string) => line.trim().startsWith("#");
const isBlank = (line: string) => line.trim() === "";

/** A line's directive, or null for a blank or comment line. */
export function readLine(line: string): LineReading | null {
  if (isBlank(line) || isComment(line)) return null;
  const indent = /^\s*/.exec(line)![0];
  const rest = line.slice(indent.length);
  const keyEnd = rest.search(/[\s=]/);
  const keyRaw = keyEnd < 0 ? rest : rest.slice(0, keyEnd);
  const after = keyEnd < 0 ? "" : rest.slice(keyEnd);
  const separator = /^\s*=?\s*/.exec(after)![0];
  return { indent, keyRaw, separator, args: splitArgs(after.slice(separator.length)) };
}

/**
 * Whether an argument goes in double quotes. OpenSSH shares the file and reads more than white
 * space specially: a single quote opens a quotation, a "#" at the start of an argument begins a
 * comment, and a "=" right after the key is taken for the separator (by this program too).
 */
export function needsQuotes(arg: string): boolean {
  return arg === "" || /\s/.test(arg) || arg.includes("'") || arg.startsWith("#") || arg.startsWith("=");
}

/**
 * Why an argument cannot be written so that OpenSSH and this program read it back alike, or null.
 * Neither reader has an escape for a double quote. OpenSSH takes a backslash before another
 * backslash or a quote mark as an escape, and one at the end of a quoted argument escapes the
 * closing quote; this program reads backslashes as they stand.
 */
export function argumentProblem(arg: string): string | null {
  if (arg.includes('"') || /[\r\n]/.test(arg)) return "config.problems.quotes";
  if (/\\[\\']/.test(arg) || (arg.endsWith("\\") && needsQuotes(arg))) return "config.problems.backslash";
  return null;
}

export function writeArgs(args: string[]): string {
  return args.map((a) => (needsQuotes(a) ? `"${a}"` : a)).join(" ");
}

export function directiveLine(indent: string, keyRaw: string, separator: string, args: string[]): string {
  if (args.length === 0) return `${indent}${keyRaw}`;
  return `${indent}${keyRaw}${separator === "" ? " " : separator}${writeArgs(args)}`;
}

export function parseConfig(text: string): ParsedConfig {
  const lines = text.split("\n");
  const global: Block = { kind: "global", patterns: [], header: null, start: 0, end: -1, directives: [] };
  const blocks: Block[] = [global];
  let current = global;
  lines.forEach((line, i) => {
    const r = readLine(line);
    if (!r) return;
    const key = r.keyRaw.toLowerCase();
    if (key === "host" || key === "match") {
      let start = i;
      const floor = current.end;
      while (start - 1 > floor && isComment(lines[start - 1])) start--;
      current = { kind: key, patterns: r.args, header: i, start, end: i, directives: [] };
      blocks.push(current);
      return;
    }
    current.directives.push({ line: i, key, keyRaw: r.keyRaw, indent: r.indent, separator: r.separator, args: r.args });
    current.end = i;
  });
  if (global.directives.length > 0) global.start = global.directives[0].line;
  return { lines, blocks };
}

// ---- patterns ----

/** Whole-name wildcard match without regard to case ("*" any run, "?" one character), linear time. */
export function patternMatches(pattern: string, name: string): boolean {
  const p = pattern.toLowerCase();
  const n = name.toLowerCase();
  let pi = 0;
  let ni = 0;
  let star = -1;
  let mark = 0;
  while (ni < n.length) {
    if (pi < p.length && (p[pi] === "?" || p[pi] === n[ni])) {
      pi++;
      ni++;
    } else if (pi < p.length && p[pi] === "*") {
      star = pi++;
      mark = ni;
    } else if (star >= 0) {
      pi = star + 1;
      ni = ++mark;
    } else return false;
  }
  while (pi < p.length && p[pi] === "*") pi++;
  return pi === p.length;
}

export function patternListMatches(patterns: string[], name: string): boolean {
  let positive = false;
  for (const p of patterns) {
    if (p.startsWith("!")) {
      if (patternMatches(p.slice(1), name)) return false;
    } else if (patternMatches(p, name)) positive = true;
  }
  return positive;
}

export const isPlainPattern = (p: string) => !p.startsWith("!") && !p.includes("*") && !p.includes("?");
export const plainPatterns = (b: Block) => b.patterns.filter(isPlainPattern);

/** A Host block's alias is its first plain pattern; a block without one is a pattern block. */
export function blockAlias(b: Block): string | null {
  return b.kind === "host" ? plainPatterns(b)[0] ?? null : null;
}

export function appliesTo(b: Block, name: string): boolean {
  if (b.kind === "global") return true;
  return b.kind === "host" && patternListMatches(b.patterns, name);
}

export function findHostBlock(parsed: ParsedConfig, alias: string): number {
  return parsed.blocks.findIndex((b) => b.kind === "host" && b.patterns.includes(alias));
}

export function blockValue(b: Block, key: string): string {
  const d = b.directives.find((x) => x.key === key);
  return d ? writeArgs(d.args) : "";
}

export const MULTI_VALUE_KEYS = new Set([
  "identityfile", "certificatefile", "localforward", "remoteforward", "dynamicforward", "sendenv", "setenv",
]);

export type Effective =
  | { kind: "own"; value: string }
  | { kind: "inherited"; value: string; block: number; line: number }
  | { kind: "overridden"; value: string; block: number; line: number }
  | { kind: "none" };

/** Which value of a single-value key is in effect for a block's host, and where it comes from. */
export function effectiveValue(parsed: ParsedConfig, index: number, key: string): Effective {
  const block = parsed.blocks[index];
  const own = blockValue(block, key);
  const alias = blockAlias(block);
  if (alias === null || MULTI_VALUE_KEYS.has(key)) return own ? { kind: "own", value: own } : { kind: "none" };
  for (let i = 0; i < parsed.blocks.length; i++) {
    const b = parsed.blocks[i];
    if (!appliesTo(b, alias)) continue;
    const d = b.directives.find((x) => x.key === key && x.args.length > 0);
    if (!d) continue;
    const value = writeArgs(d.args);
    if (i === index) return { kind: "own", value };
    return own ? { kind: "overridden", value, block: i, line: d.line } : { kind: "inherited", value, block: i, line: d.line };
  }
  return own ? { kind: "own", value: own } : { kind: "none" };
}

export interface TriedKey { value: string; block: number; line: number }

/** Identity files of the other blocks that apply to a block's alias, in file order. */
export function alsoTried(parsed: ParsedConfig, index: number): TriedKey[] {
  const alias = blockAlias(parsed.blocks[index]);
  if (alias === null) return [];
  const out: TriedKey[] = [];
  parsed.blocks.forEach((b, i) => {
    if (i === index || !appliesTo(b, alias)) return;
    for (const d of b.directives) if (d.key === "identityfile" && d.args.length > 0) out.push({ value: writeArgs(d.args), block: i, line: d.line });
  });
  return out;
}

export const isVisible = (b: Block) => !(b.kind === "global" && b.directives.length === 0);

/** The block to show for a selection: itself when visible, else the next visible one, else the last. */
export function currentBlock(parsed: ParsedConfig, selected: number): number | null {
  const visible = parsed.blocks.map((b, i) => (isVisible(b) ? i : -1)).filter((i) => i >= 0);
  if (visible.length === 0) return null;
  if (visible.includes(selected)) return selected;
  return visible.find((i) => i > selected) ?? visible[visible.length - 1];
}

/** The line a block's text starts on: its header's start, or its first directive for the global block. */
export function firstLine(b: Block): number {
  return b.kind === "global" ? (b.directives[0]?.line ?? 0) : b.start;
}

/** The block's last line, extended over the indented comment lines that follow it. */
export function extendedEnd(parsed: ParsedConfig, index: number): number {
  const b = parsed.blocks[index];
  const next = parsed.blocks[index + 1];
  const limit = next ? next.start - 1 : parsed.lines.length - 1;
  let end = b.end;
  while (end + 1 <= limit && /^\s+#/.test(parsed.lines[end + 1])) end++;
  return end;
}

export function blockText(parsed: ParsedConfig, index: number): string {
  const b = parsed.blocks[index];
  if (b.kind === "global" && b.directives.length === 0) return "";
  const from = b.kind === "global" ? b.directives[0].line : b.start;
  return parsed.lines.slice(from, extendedEnd(parsed, index) + 1).join("\n");
}

/** The aliases that Host blocks use, for making new ones unique. */
export function usedAliases(parsed: ParsedConfig): Set<string> {
  const out = new Set<string>();
  for (const b of parsed.blocks) if (b.kind === "host") for (const p of b.patterns) out.add(p);
  return out;
}

export function uniqueAlias(parsed: ParsedConfig, base: string): string {
  const used = usedAliases(parsed);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}
