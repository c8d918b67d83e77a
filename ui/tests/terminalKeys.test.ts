import { describe, expect, it } from "vitest";
import { isCopyChord, terminalKeyHandler, type KeyLike } from "../src/lib/terminal/keys";

const key = (over: Partial<KeyLike>): KeyLike =>
  ({ type: "keydown", key: "c", code: "KeyC", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...over });

describe("terminal copy chord", () => {
  it.each([
    ["Ctrl+Shift+C", key({ ctrlKey: true, shiftKey: true, key: "C" }), true],
    ["Ctrl+Shift+C on a layout that moves the letter", key({ ctrlKey: true, shiftKey: true, key: "C", code: "KeyJ" }), true],
    ["Ctrl+Shift on the C key of another script", key({ ctrlKey: true, shiftKey: true, key: "С", code: "KeyC" }), true],
    ["Ctrl+C (the program's interrupt)", key({ ctrlKey: true }), false],
    ["Ctrl+Shift+V (paste)", key({ ctrlKey: true, shiftKey: true, key: "V", code: "KeyV" }), false],
    ["Ctrl+Alt+Shift+C", key({ ctrlKey: true, shiftKey: true, altKey: true, key: "C" }), false],
    ["Shift+C", key({ shiftKey: true, key: "C" }), false],
  ])("%s: %s", (_name, event, chord) => {
    expect(isCopyChord(event)).toBe(chord);
  });

  it("copies the selection once per press and never lets the chord reach the remote side", () => {
    const copied: string[] = [];
    let selection = "ls -la";
    const handle = terminalKeyHandler(() => selection, (text) => copied.push(text));
    const chord = { ctrlKey: true, shiftKey: true, key: "C" };
    expect(["keydown", "keypress", "keyup"].map((type) => handle(key({ ...chord, type })))).toEqual([false, false, false]);
    expect(copied).toEqual(["ls -la"]);
    selection = "";
    expect(handle(key(chord))).toBe(false);
    expect(copied).toEqual(["ls -la"]);
    expect(handle(key({ ctrlKey: true }))).toBe(true);
    expect(handle(key({ key: "a", code: "KeyA" }))).toBe(true);
  });
});
