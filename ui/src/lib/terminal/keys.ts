// The one key chord the page takes from the terminal: Ctrl+Shift+C copies the selection, as in
// other Linux terminals. Every other key goes to the emulator.

export interface KeyLike {
  type: string;
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** Ctrl+Shift+C, by the key's place or its letter (layouts that move C still copy). */
export function isCopyChord(e: KeyLike): boolean {
  return e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && (e.code === "KeyC" || e.key === "C" || e.key === "c");
}

/**
 * The emulator's key hook. The copy chord copies the selection once, on key down, and never
 * reaches the remote side (it would arrive there as Ctrl+C and stop the running program), also
 * when nothing is selected. Answers whether the emulator should handle the event itself.
 */
export function terminalKeyHandler(selection: () => string, copy: (text: string) => void): (e: KeyLike) => boolean {
  return (e) => {
    if (!isCopyChord(e)) return true;
    if (e.type === "keydown") {
      const text = selection();
      if (text !== "") copy(text);
    }
    return false;
  };
}
