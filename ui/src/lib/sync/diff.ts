// The conflict editor's line diff, its side-by-side rows and the draft merge with markers.

export type DiffOp = { type: "same" | "removed" | "added"; text: string };
export type Cell = { line: number; text: string } | null;
export type DiffRow = { kind: "same" | "changed" | "removed" | "added"; left: Cell; right: Cell };

/** Above this many line pairs no alignment is computed (the table would pass 16 MB). */
export const MAX_PAIRS = 4_000_000;

export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

export function diffLines(a: readonly string[], b: readonly string[]): DiffOp[] {
  const n = a.length;
  const m = b.length;
  if (n * m > MAX_PAIRS) {
    return [...a.map((text) => ({ type: "removed" as const, text })), ...b.map((text) => ({ type: "added" as const, text }))];
  }
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] = a[i] === b[j]
        ? table[(i + 1) * width + j + 1] + 1
        : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const ops: DiffOp[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      ops.push({ type: "same", text: a[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      ops.push({ type: "removed", text: a[i++] });
    } else {
      ops.push({ type: "added", text: b[j++] });
    }
  }
  while (i < n) ops.push({ type: "removed", text: a[i++] });
  while (j < m) ops.push({ type: "added", text: b[j++] });
  return ops;
}

export function sideBySide(ops: readonly DiffOp[]): DiffRow[] {
  const rows: DiffRow[] = [];
  let left = 0;
  let right = 0;
  let k = 0;
  while (k < ops.length) {
    if (ops[k].type === "same") {
      rows.push({ kind: "same", left: { line: ++left, text: ops[k].text }, right: { line: ++right, text: ops[k].text } });
      k++;
      continue;
    }
    const removed: string[] = [];
    const added: string[] = [];
    while (k < ops.length && ops[k].type !== "same") {
      (ops[k].type === "removed" ? removed : added).push(ops[k].text);
      k++;
    }
    for (let r = 0; r < Math.max(removed.length, added.length); r++) {
      const l: Cell = r < removed.length ? { line: ++left, text: removed[r] } : null;
      const rt: Cell = r < added.length ? { line: ++right, text: added[r] } : null;
      rows.push({ kind: l && rt ? "changed" : l ? "removed" : "added", left: l, right: rt });
    }
  }
  return rows;
}

/** Lines that differ on each side: the left and the right cells of the rows that are not the same. */
export function diffStats(rows: readonly DiffRow[]): { local: number; remote: number } {
  let local = 0;
  let remote = 0;
  for (const row of rows) {
    if (row.kind === "same") continue;
    if (row.left) local++;
    if (row.right) remote++;
  }
  return { local, remote };
}

/** Both versions with conflict markers around each run of differences; equal texts come back as they are. */
export function markedMerge(local: string, remote: string, localLabel: string, remoteLabel: string): string {
  if (local === remote) return local;
  const ops = diffLines(splitLines(local), splitLines(remote));
  const out: string[] = [];
  let k = 0;
  while (k < ops.length) {
    if (ops[k].type === "same") {
      out.push(ops[k++].text);
      continue;
    }
    const removed: string[] = [];
    const added: string[] = [];
    while (k < ops.length && ops[k].type !== "same") {
      (ops[k].type === "removed" ? removed : added).push(ops[k].text);
      k++;
    }
    out.push(`<<<<<<< ${localLabel}`, ...removed, "=======", ...added, `>>>>>>> ${remoteLabel}`);
  }
  return out.join("\n") + "\n";
}

export function hasMarkers(text: string): boolean {
  return splitLines(text).some((line) => line.startsWith("<<<<<<< ") || line === "=======" || line.startsWith(">>>>>>> "));
}
