import { describe, expect, it } from "vitest";
import { moveHighlight, type PickerRow } from "../src/components/HostPicker";
import { newErrorsBadge } from "../src/views/ConnectionsView";
import type { LogEntry } from "../src/lib/workspace";

const rows = (pattern: string): PickerRow[] =>
  [...pattern].map((c, i) => ({ id: String(i), alias: `h${i}`, title: `h${i}`, detail: "", disabled: c === "x" }));

describe("host picker highlight", () => {
  it.each([
    ["ooxo", 3, 1, 0],
    ["ooxo", 1, 1, 3],
    ["xoox", 2, 1, 1],
    ["ooxo", 0, -1, 3],
    ["oxxo", 3, -1, 0],
    ["xxxx", 0, 1, -1],
    ["o", 0, 1, 0],
  ] as const)("rows %s from %i by %i go to %i", (pattern, from, step, to) => {
    expect(moveHighlight(rows(pattern), from, step)).toBe(to);
  });
});

describe("logs badge", () => {
  const entries = (levels: string): LogEntry[] =>
    [...levels].map((c, i) => ({ id: i + 1, at: 0, level: c === "e" ? "error" : "info", message: "" }));
  it.each([
    ["", 0, null],
    ["iei", 0, "1"],
    ["iei", 2, null],
    ["e".repeat(99), 0, "99"],
    ["e".repeat(150), 0, "99+"],
    ["e".repeat(150), 100, "50"],
  ])("log %#: errors after %i show %s", (levels, seen, badge) => {
    expect(newErrorsBadge(entries(levels), seen)).toBe(badge);
  });
});
