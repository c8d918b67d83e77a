import type { Platform } from "../platform";

export type PaneAction =
  | "open" | "up" | "back" | "forward" | "rename" | "trash" | "deletePermanently" | "selectAll"
  | "copy" | "cut" | "paste" | "copyToOther" | "moveToOther" | "switchPane" | "newFolder" | "refresh"
  | "toggleHidden" | "editPath" | "clearSelection" | "cursorUp" | "cursorDown" | "cursorHome" | "cursorEnd";

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type KeyResult = { action: PaneAction; shift: boolean } | { typeAhead: string } | null;

// Letters go by physical key position, so the shortcuts stay put on every keyboard layout.
const CTRL_LETTERS: Record<string, PaneAction> = {
  KeyA: "selectAll", KeyC: "copy", KeyX: "cut", KeyV: "paste", KeyR: "refresh", KeyL: "editPath",
};

const PLAIN: Record<string, PaneAction> = {
  Enter: "open", Backspace: "up", Delete: "trash", F2: "rename", F5: "copyToOther", F6: "moveToOther",
  F7: "newFolder", F8: "trash", Tab: "switchPane", Escape: "clearSelection",
  ArrowUp: "cursorUp", ArrowDown: "cursorDown", Home: "cursorHome", End: "cursorEnd",
};

const CURSOR = new Set<PaneAction>(["cursorUp", "cursorDown", "cursorHome", "cursorEnd"]);

/** What a key pressed on a pane's list does; null leaves the key its default behaviour. */
export function paneKey(e: KeyInput, os: Platform): KeyResult {
  const mac = os === "macos";
  const ctrl = e.ctrlKey || e.metaKey;
  const act = (action: PaneAction, shift = false): KeyResult => ({ action, shift });

  if (ctrl) {
    if (mac && e.metaKey) {
      if (e.shiftKey && !e.altKey && e.code === "Period") return act("toggleHidden");
      if (e.altKey && !e.shiftKey && e.key === "Backspace") return act("deletePermanently");
      if (!e.shiftKey && !e.altKey) {
        if (e.key === "ArrowUp") return act("up");
        if (e.key === "ArrowDown") return act("open");
        if (e.code === "BracketLeft") return act("back");
        if (e.code === "BracketRight") return act("forward");
        if (e.key === "Backspace") return act("trash");
      }
    }
    if (e.altKey) return null;
    if (e.shiftKey) return e.code === "KeyN" ? act("newFolder") : null;
    if (CTRL_LETTERS[e.code]) return act(CTRL_LETTERS[e.code]);
    if (e.code === "KeyH" && !mac) return act("toggleHidden");
    return null;
  }
  if (e.altKey) {
    if (e.shiftKey) return null;
    if (e.key === "ArrowUp") return act("up");
    if (e.key === "ArrowLeft") return act("back");
    if (e.key === "ArrowRight") return act("forward");
    return null;
  }
  const action = PLAIN[e.key];
  if (action) {
    if (e.key === "Backspace" && (mac || e.shiftKey)) return null;
    if (e.shiftKey && (e.key === "Enter" || e.key === "Tab")) return null;
    if (e.key === "Delete" && e.shiftKey) return act("deletePermanently");
    return act(action, CURSOR.has(action) && e.shiftKey);
  }
  if ([...e.key].length === 1) return { typeAhead: e.key };
  return null;
}

/** Shortcut hints: "⌘" on macOS, "Ctrl" elsewhere. */
export function ctrlHint(os: Platform, key: string): string {
  return os === "macos" ? `⌘${key}` : `Ctrl+${key}`;
}
