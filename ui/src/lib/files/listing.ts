import { formatDateTime, formatFixed, translate } from "../../i18n/i18n";
import type { DirEntry, Volume } from "../commands/files";

export type SortKey = "name" | "size" | "modified";
export type SortDir = "asc" | "desc";
export interface SortOrder {
  key: SortKey;
  dir: SortDir;
}

export const NAME_ASCENDING: SortOrder = { key: "name", dir: "asc" };

/** Folders and links to folders open as folders, sort first, show no size and take drops. */
export function isFolderLike(entry: DirEntry): boolean {
  return entry.kind === "directory" || entry.targetKind === "directory";
}

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${formatFixed(value, 1)} ${UNITS[unit]}`;
}

export function formatModified(ms: number | null): string {
  return ms === null ? translate("common.none") : formatDateTime(ms);
}

/** The nine permission bits as "rwxr-xr-x"; empty when the mode is unknown. */
export function formatMode(mode: number | null): string {
  if (mode === null) return "";
  const letters = "rwxrwxrwx";
  let out = "";
  for (let i = 0; i < 9; i++) out += mode & (0o400 >> i) ? letters[i] : "-";
  return out;
}

// Names compare with a collator of the runtime's own locale: digit runs by their number, case
// and accents ignored.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const compareNames = (a: string, b: string) => collator.compare(a, b);

// A collator compare costs about a microsecond, which made sorting 100,000 names take most of
// a second. Names of printable ASCII get a key instead whose plain string order is the
// collator's order (punctuation in its own order, then numbers by value, then letters without
// case); the keys are trusted only once they agree with this runtime's collator on probe names,
// so a locale that orders Latin letters its own way (the C locale's code point order too) keeps
// the collator.
const PUNCTUATION = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";
// A number's unit: after every punctuation mark, before every letter.
const NUMBER_UNIT = 0x28;
const RANKS = (() => {
  const ranks = new Uint16Array(128);
  for (let i = 0; i < PUNCTUATION.length; i++) ranks[PUNCTUATION.charCodeAt(i)] = 1 + i;
  for (let c = 0; c < 26; c++) ranks[0x41 + c] = ranks[0x61 + c] = 0x50 + c;
  return ranks;
})();

// Writes a name's key units into `units` from `at`; answers where they end, or -1 when the name
// has no key. `units` has room for twice the name's length plus two: a number run adds two
// units and runs are at least a unit apart.
function writeKey(name: string, units: Uint16Array, at: number): number {
  const n = name.length;
  let length = at;
  for (let i = 0; i < n; ) {
    const c = name.charCodeAt(i);
    if (c >= 0x30 && c <= 0x39) {
      let end = i;
      while (end < n && name.charCodeAt(end) >= 0x30 && name.charCodeAt(end) <= 0x39) end++;
      let start = i;
      while (start < end - 1 && name.charCodeAt(start) === 0x30) start++;
      // Leading zeros do not count; longer numbers are larger. The collator splits runs past 254 digits.
      if (end - start > 254) return -1;
      units[length++] = NUMBER_UNIT;
      units[length++] = 0x100 + end - start;
      for (let d = start; d < end; d++) units[length++] = name.charCodeAt(d);
      i = end;
      continue;
    }
    const rank = c < 128 ? RANKS[c] : 0;
    if (rank === 0) return -1;
    units[length++] = rank;
    i++;
  }
  return length;
}

// The units of a key are gathered here and made a string once: building it a unit at a time
// was most of keying a large folder.
let keyUnits = new Uint16Array(256);

export function nameKey(name: string): string | null {
  // Made in one call, whose arguments are bounded; no real name comes near this length.
  if (name.length > 4096) return null;
  if (keyUnits.length < name.length * 2 + 2) keyUnits = new Uint16Array(name.length * 2 + 2);
  const end = writeKey(name, keyUnits, 0);
  return end < 0 ? null : String.fromCharCode.apply(null, keyUnits.subarray(0, end) as unknown as number[]);
}

// Key units are code units below the surrogates, which UTF-16 text decodes one for one.
const keyDecoder = typeof TextDecoder === "undefined" ? null : new TextDecoder("utf-16le");

/**
 * The keys of many names at once, as `nameKey` gives them one by one: their units are written
 * into one buffer and made one string, of which each key is a slice. A string per name cost
 * most of sorting a large folder.
 */
export function nameKeys(names: readonly string[]): (string | null)[] {
  if (!keyDecoder) return names.map(nameKey);
  const n = names.length;
  let room = 0;
  for (let i = 0; i < n; i++) room += names[i].length * 2 + 2;
  const units = new Uint16Array(room);
  const ends = new Int32Array(n);
  let at = 0;
  for (let i = 0; i < n; i++) {
    const end = writeKey(names[i], units, at);
    ends[i] = end;
    if (end >= 0) at = end;
  }
  const all = keyDecoder.decode(units.subarray(0, at));
  const keys: (string | null)[] = new Array(n);
  let start = 0;
  for (let i = 0; i < n; i++) {
    if (ends[i] < 0) {
      keys[i] = null;
      continue;
    }
    keys[i] = all.substring(start, ends[i]);
    start = ends[i];
  }
  return keys;
}

let keysAgree: boolean | null = null;
/** Whether name keys order the probe names exactly as this runtime's collator does. */
export function nameKeysAgree(): boolean {
  if (keysAgree !== null) return keysAgree;
  const probes: string[] = [];
  const letters = "abcdefghijklmnopqrstuvwxyz";
  for (const a of letters) for (const b of letters) probes.push(a + b, a.toUpperCase() + b);
  for (const p of PUNCTUATION) probes.push(`x${p}1`, `${p}a`, `a${p}`);
  probes.push("file 2.txt", "file 10.txt", "file 010.txt", "v1.2", "v1.10", "9", "10", "a", "ab", "a b", "a-b", "a_b", "Z", "zz");
  const keyOrder = [...probes].sort((a, b) => { const x = nameKey(a)!, y = nameKey(b)!; return x < y ? -1 : x > y ? 1 : 0; });
  const collated = [...probes].sort(compareNames);
  keysAgree = keyOrder.every((name, i) => compareNames(name, collated[i]) === 0);
  return keysAgree;
}

/** Folder-like entries first in either direction; then by the key, ties by name, both in the direction. */
export function sortEntries(entries: readonly DirEntry[], order: SortOrder): DirEntry[] {
  // Sorting is most of a large folder's time in the page, and most of a sort is its comparisons:
  // they read flat arrays by index, which costs JavaScriptCore half of reading fields of objects.
  const sign = order.dir === "asc" ? 1 : -1;
  const useKeys = nameKeysAgree();
  const n = entries.length;
  const folder = new Uint8Array(n);
  const value = new Float64Array(n);
  const names: string[] = new Array(n);
  const indexes: number[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const entry = entries[i];
    folder[i] = isFolderLike(entry) ? 1 : 0;
    value[i] = order.key === "size" ? entry.size : order.key === "modified" ? (entry.modified ?? 0) : 0;
    names[i] = entry.name;
    indexes[i] = i;
  }
  const keys = useKeys ? nameKeys(names) : new Array<string | null>(n).fill(null);
  indexes.sort((a, b) => {
    if (folder[a] !== folder[b]) return folder[b] - folder[a];
    const primary = value[a] - value[b];
    if (primary !== 0) return sign * primary;
    const ka = keys[a], kb = keys[b];
    if (ka !== null && kb !== null) return ka === kb ? 0 : ka < kb ? -sign : sign;
    return sign * compareNames(entries[a].name, entries[b].name);
  });
  return indexes.map((i) => entries[i]);
}

export function visibleEntries(sorted: readonly DirEntry[], showHidden: boolean): DirEntry[] {
  return showHidden ? sorted.slice() : sorted.filter((e) => !e.hidden);
}

/** Clicking the current key flips it; another key starts ascending for names, descending otherwise. */
export function nextSort(current: SortOrder, key: SortKey): SortOrder {
  if (current.key === key) return { key, dir: current.dir === "asc" ? "desc" : "asc" };
  return { key, dir: key === "name" ? "asc" : "desc" };
}

export function showsPermissions(entries: readonly DirEntry[], remote: boolean, windows: boolean): boolean {
  return (remote || !windows) && entries.some((e) => e.mode !== null);
}

// ---- paths ----

export interface Crumb {
  label: string;
  path: string;
}

const DRIVE = /^[A-Za-z]:[\\/]/;
const isWindowsPath = (path: string) => DRIVE.test(path) || path.startsWith("\\\\");

export function crumbs(path: string): Crumb[] {
  if (isWindowsPath(path)) {
    const parts = path.split(/[\\/]+/).filter(Boolean);
    const head = DRIVE.test(path) ? parts[0] : `\\\\${parts[0] ?? ""}`;
    const out: Crumb[] = [{ label: head, path: `${head}\\` }];
    let at = `${head}\\`;
    for (const part of parts.slice(1)) {
      at = at.endsWith("\\") ? at + part : `${at}\\${part}`;
      out.push({ label: part, path: at });
    }
    return out;
  }
  const out: Crumb[] = [{ label: "/", path: "/" }];
  let at = "";
  for (const part of path.split("/").filter(Boolean)) {
    at = `${at}/${part}`;
    out.push({ label: part, path: at });
  }
  return out;
}

/** The last component of a path, split at slashes and backslashes. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

// ---- volumes ----

const isDriveMount = (mount: string) => /^[A-Za-z]:\\?$/.test(mount) || DRIVE.test(mount);

function withSeparator(path: string, sep: string): string {
  return path.endsWith(sep) ? path : path + sep;
}

/** The volume whose mount point is the longest prefix of the path (whole components only). */
export function volumeOf(path: string, volumes: readonly Volume[]): Volume | null {
  const windows = isWindowsPath(path);
  const norm = (p: string) => (windows ? withSeparator(p.replace(/\//g, "\\").toLowerCase(), "\\") : withSeparator(p, "/"));
  const target = norm(path);
  let best: Volume | null = null;
  for (const v of volumes) {
    const mount = norm(v.mountPoint);
    if (target.startsWith(mount) && (!best || mount.length > norm(best.mountPoint).length)) best = v;
  }
  return best;
}

export function volumeShortLabel(volume: Volume | null): string {
  if (!volume) return translate("files.volumes.drive");
  const mount = volume.mountPoint;
  if (isDriveMount(mount)) return mount.replace(/\\$/, "");
  if (mount === "/") return "/";
  return baseName(mount);
}

export function volumeLongLabel(volume: Volume): string {
  const mount = volume.mountPoint;
  if (volume.name && volume.name !== mount) {
    return isDriveMount(mount) ? `${volume.name} (${mount.replace(/\\$/, "")})` : volume.name;
  }
  if (mount === "/" || mount === "") return translate("files.systemDrive");
  return mount;
}

/** Whole percent of the volume in use. */
export function volumeUsedPercent(volume: Volume): number {
  if (!(volume.totalBytes > 0)) return 0;
  return Math.round(((volume.totalBytes - volume.availableBytes) / volume.totalBytes) * 100);
}
