// How other parts of the page hand the keyboard to a terminal tab: its view registers a function
// that focuses its emulator for as long as it lives.
const focusers = new Map<string, () => void>();

/** Registers the focus function of a tab's terminal; the returned function removes it again. */
export function registerTerminalFocus(key: string, focus: () => void): () => void {
  focusers.set(key, focus);
  return () => {
    if (focusers.get(key) === focus) focusers.delete(key);
  };
}

/** Gives the keyboard to the tab's terminal; false when the tab has no terminal view yet. */
export function focusTerminal(key: string): boolean {
  const focus = focusers.get(key);
  if (!focus) return false;
  focus();
  return true;
}
