import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { Terminal } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";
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
      expect(fixed.includes(fix.to)).toBe(true);
      // Some fixes keep the text they guard inside their own: none of it stays outside.
      expect(fixed.split(fix.to).join("").includes(fix.from)).toBe(false);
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

  it("output that scrolls tells scroll listeners each position, without a new event object per line", async () => {
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 50 });
    const positions: number[] = [];
    term.onScroll((p) => positions.push(p));
    const core = (term as unknown as { _core: { _onScroll: { fire(e: { position: number }): void } } })._core;
    const fire = vi.spyOn(core._onScroll, "fire");
    await written(term, Array.from({ length: 10 }, (_, i) => `line${i}`).join("\r\n"));
    expect(positions).toEqual([1, 2, 3, 4, 5, 6]);
    expect(term.buffer.active.viewportY).toBe(6);
    expect(new Set(fire.mock.calls.map((c) => c[0])).size).toBe(1);
    term.dispose();
  });

  // An opened terminal draws its rows into the page; its internals are reached for what the
  // fixes change: the selection's redraw requests and the row painter's look for decorations.
  interface Internals {
    _selectionService: { onRequestRedraw(fn: () => void): void };
    _decorationService: { forEachDecorationAtCell(...args: unknown[]): void };
  }
  const opened = () => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const term = new Terminal({ cols: 20, rows: 4, scrollback: 50, allowProposedApi: true });
    term.open(host);
    const rows = () => Array.from(host.querySelectorAll(".xterm-rows > div"));
    const done = () => { term.dispose(); host.remove(); };
    return { term, core: (term as unknown as { _core: Internals })._core, rows, done };
  };

  it("output that scrolls asks for no selection redraw while nothing is selected, and a selection still follows its text", async () => {
    const { term, core, done } = opened();
    let redraws = 0;
    core._selectionService.onRequestRedraw(() => redraws++);
    await written(term, Array.from({ length: 30 }, (_, i) => `line${i}`).join("\r\n"));
    await new Promise((r) => requestAnimationFrame(r));
    expect(redraws).toBe(0);
    term.select(0, 20, 6);
    expect(term.getSelection()).toBe("line20");
    redraws = 0;
    await written(term, "\r\nmore\r\nmore");
    await vi.waitFor(() => expect(redraws).toBeGreaterThan(0));
    expect(term.getSelection()).toBe("line20");
    done();
  });

  it("rows are drawn without looking for decorations until one is added, and a decoration is drawn and removed", async () => {
    const { term, core, rows, done } = opened();
    const look = vi.spyOn(core._decorationService, "forEachDecorationAtCell");
    await written(term, "hello\r\nworld");
    await vi.waitFor(() => expect(rows()[1]?.textContent).toContain("world"));
    expect(look).not.toHaveBeenCalled();
    const decoration = term.registerDecoration({ marker: term.registerMarker(0)!, x: 0, width: 3, backgroundColor: "#ff0000" })!;
    const painted = () => rows()[1].querySelectorAll<HTMLElement>("span[style*=background-color]").length;
    await vi.waitFor(() => expect(painted()).toBe(3));
    expect(rows()[1].textContent).toContain("world");
    decoration.dispose();
    await vi.waitFor(() => expect(painted()).toBe(0));
    expect(rows()[1].textContent).toContain("world");
    done();
  });

  it("a redrawn row keeps its elements, shows its new text and only the new row's colours", async () => {
    const { term, rows, done } = opened();
    const spans = (row: number) => Array.from(rows()[row].children) as HTMLElement[];
    await written(term, "\x1b[1;31mred\x1b[0m plain\r\nsecond");
    await vi.waitFor(() => expect(rows()[1]?.textContent).toContain("second"));
    const before = spans(0);
    expect(before.map((s) => s.textContent)).toEqual(["red", " plain"]);
    expect(before[0].className).toContain("xterm-bold");
    // Output that scrolls: the first row now holds the line that was second, in the same elements.
    await written(term, "\r\nthird\r\nfourth\r\nfifth");
    await vi.waitFor(() => expect(rows()[0].textContent).toBe("second"));
    const after = spans(0);
    expect(after).toHaveLength(1);
    expect(after[0]).toBe(before[0]);
    expect(after[0].hasAttribute("class")).toBe(false);
    expect(after[0].hasAttribute("style")).toBe(false);
    // A row that needs more elements than it had gets them, each with its own look.
    term.write("\x1b[H\x1b[2K\x1b[4munder\x1b[0m\x1b[38;2;1;2;3mrgb\x1b[0m end\x1b[4;1H");
    await vi.waitFor(() => expect(spans(0).map((s) => s.textContent)).toEqual(["under", "rgb", " end"]));
    const [under, rgb, end] = spans(0);
    expect(under).toBe(before[0]);
    expect(under.className).toContain("xterm-underline");
    expect(rgb.getAttribute("style")).toContain("color:#010203");
    expect(end.hasAttribute("class") || end.hasAttribute("style")).toBe(false);
    done();
  });
});
