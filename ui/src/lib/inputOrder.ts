// Keys typed before a click go where the keyboard was when they were typed. The web view hands
// the page a click as soon as it comes, but holds keys back until the page has handled the ones
// before them: on a page slower than the typing (a first drawer, a busy machine) the click moves
// the keyboard first, and the last characters typed into a field would land in the field clicked
// ("127.0.0." and "1" in Port). Every event carries the time it was made, so a key made before
// the last press of a mouse button is known for what it is.

interface Press {
  at: number;
  /** What had the keyboard when the button went down. */
  from: Element | null;
}

const TEXT_TYPES = new Set(["text", "search", "url", "tel", "password"]);

type TextField = HTMLInputElement | HTMLTextAreaElement;

/** A field whose text the page may edit as typing does (not the terminal's hidden input). */
function textField(el: Element | null): TextField | null {
  if (el instanceof HTMLTextAreaElement) {
    return el.classList.contains("xterm-helper-textarea") || el.disabled || el.readOnly ? null : el;
  }
  if (el instanceof HTMLInputElement) return TEXT_TYPES.has(el.type) && !el.disabled && !el.readOnly ? el : null;
  return null;
}

/** Does to `field` what the key would have done there: types its character, or Backspace. */
function typeInto(field: TextField, event: KeyboardEvent): boolean {
  const printable = event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;
  if (!printable && event.key !== "Backspace") return false;
  const length = field.value.length;
  const end = field.selectionEnd ?? length;
  let start = field.selectionStart ?? end;
  if (!printable && start === end) start = Math.max(0, start - 1);
  field.setRangeText(printable ? event.key : "", start, end, "end");
  field.dispatchEvent(new InputEvent("input", {
    bubbles: true,
    inputType: printable ? "insertText" : "deleteContentBackward",
    data: printable ? event.key : null,
  }));
  return true;
}

/** Watches the document's clicks and keys; answers the function that stops it. */
export function keepInputOrder(doc: Document = document): () => void {
  let press: Press | null = null;
  const onPress = (event: MouseEvent) => {
    press = { at: event.timeStamp, from: doc.activeElement };
  };
  const onKey = (event: KeyboardEvent) => {
    if (!press || event.timeStamp >= press.at) return;
    const field = press.from?.isConnected ? textField(press.from) : null;
    if (!field || field === doc.activeElement) return;
    if (!typeInto(field, event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };
  doc.addEventListener("mousedown", onPress, true);
  doc.addEventListener("keydown", onKey, true);
  return () => {
    doc.removeEventListener("mousedown", onPress, true);
    doc.removeEventListener("keydown", onKey, true);
  };
}
