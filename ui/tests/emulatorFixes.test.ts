import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { applyEmulatorFixes, EMULATOR_FIXES } from "../vite/emulatorFixes";

const emulatorModule = () => {
  const pkg = createRequire(import.meta.url).resolve("@xterm/xterm/package.json");
  return readFileSync(join(dirname(pkg), "lib/xterm.mjs"), "utf8");
};

const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve));
const lastLines = (term: Terminal, n: number) => {
  const b = term.buffer.active;
  const out: string[] = [];
  for (let i = b.length - n; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? "");
  return out;
};

describe("the terminal emulator's fixes", () => {
  it("match the installed release exactly once each, and a release without their text stops the build", () => {
    const code = emulatorModule();
    const fixed = applyEmulatorFixes(code);
    for (const fix of EMULATOR_FIXES) {
      expect(fixed.includes(fix.from)).toBe(false);
      expect(fixed.includes(fix.to)).toBe(true);
    }
    expect(() => applyEmulatorFixes(code.replace(EMULATOR_FIXES[1].from, ""))).toThrow(/a recycled line keeps its empty maps.*found 0/);
  });

  it("a line taken back from a full scrollback shows only its own text, and gets no new maps", async () => {
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 6, allowProposedApi: true });
    // Combined characters and underline colours live in a line's maps: lines that held them are
    // reused for plain ones, which must not keep any of it.
    const marked = Array.from({ length: 12 }, (_, i) => `e\u0301\x1b[4:3m\x1b[58;5;1mmark${i}\x1b[0m`).join("\r\n");
    await written(term, marked + "\r\n");
    const plain = Array.from({ length: 12 }, (_, i) => `plain${i}`);
    await written(term, plain.join("\r\n"));
    expect(lastLines(term, 10)).toEqual(plain.slice(2));
    const cell = term.buffer.active.getLine(term.buffer.active.length - 1)!.getCell(0)!;
    expect(cell.getChars()).toBe("p");
    expect(cell.isUnderline()).toBe(0);
    // What a flood allocated per line: the reused lines keep the maps they had.
    const lines = (term as unknown as { _core: { buffer: { lines: { length: number; get(i: number): { _combined: object } } } } })._core.buffer.lines;
    const maps = () => Array.from({ length: lines.length }, (_, i) => lines.get(i)._combined);
    const held = maps();
    await written(term, "\r\n" + plain.join("\r\n"));
    expect(maps().filter((m) => held.includes(m)).length).toBe(lines.length);
    // And the other way round: a reused plain line takes marks again.
    await written(term, "\r\n" + marked);
    expect(lastLines(term, 1)).toEqual(["e\u0301mark11"]);
    term.dispose();
  });
});
