// Where the keyboard goes when a dialog closes: back to where it was when that is still on the
// page and can take it, else to the active terminal (terminal view) or the bar's selected tab,
// never to the page body.
import { workspaceStore } from "./workspace";
import { focusTerminal } from "./terminalFocus";

/** Whether an element is on the page, shown and able to take the keyboard. */
export function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected || el === document.body) return false;
  if (el.closest("[hidden], [inert]")) return false;
  if ((el as HTMLButtonElement).disabled) return false;
  if (typeof el.checkVisibility === "function" && !el.checkVisibility({ visibilityProperty: true })) return false;
  return true;
}

const DIALOG = '[role="dialog"], [role="alertdialog"]';
let lastOrigin: HTMLElement | null = null;

/**
 * Where the keyboard goes back to when a dialog that opens now closes: the element that has it,
 * or, when the keyboard is in another dialog or nowhere (one SSH prompt after another), the
 * element the first of them was opened from.
 */
export function focusOrigin(): HTMLElement | null {
  const el = document.activeElement;
  if (canTakeFocus(el) && !el.closest(DIALOG)) lastOrigin = el;
  return lastOrigin;
}

/**
 * Focuses `preferred` when it can take the keyboard, else the view's own place for it. Called as
 * a dialog closes; when another dialog is open by then (the next SSH prompt), that one keeps the
 * keyboard.
 */
export function restoreFocus(preferred: Element | null | undefined): void {
  if (document.querySelector('[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]')) return;
  if (canTakeFocus(preferred)) {
    preferred.focus();
    return;
  }
  const { view, activeTerminal } = workspaceStore.get();
  if (view === "terminal" && activeTerminal !== null && focusTerminal(activeTerminal)) return;
  const tab = document.querySelector('[role="tab"][aria-selected="true"]') ?? document.querySelector('[role="tab"][tabindex="0"]');
  if (canTakeFocus(tab)) tab.focus();
}
