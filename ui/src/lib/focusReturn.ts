// Where the keyboard goes when a dialog closes: back to where it was when that is still on the
// page and can take it, else to the active terminal (terminal view) or the bar's selected tab,
// never to the page body.
import { useLayoutEffect, useRef } from "react";
import { workspaceStore } from "./workspace";
import { focusTerminal } from "./terminal/focus";

/** Whether an element is on the page, shown and able to take the keyboard. */
export function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected || el === document.body) return false;
  if (el.closest("[hidden], [inert]")) return false;
  if ((el as HTMLButtonElement).disabled) return false;
  if (typeof el.checkVisibility === "function" && !el.checkVisibility({ visibilityProperty: true })) return false;
  return true;
}

const DIALOG = '[role="dialog"], [role="alertdialog"]';
// Dialogs, menus and pop-overs: focus inside them is never a place to come back to.
const OVERLAY = `${DIALOG}, [role="menu"], [data-radix-popper-content-wrapper]`;
const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"]), [role="tab"]';

// The last element outside every overlay that had the keyboard, or that a pointer pressed (a
// click does not focus every control: a disabled-while-busy button, a button in WebKit).
let lastOutside: HTMLElement | null = null;
function note(target: EventTarget | null, focusable = false): void {
  if (!(target instanceof Element)) return;
  const el = focusable ? target.closest(FOCUSABLE) : target;
  if (el instanceof HTMLElement && el !== document.body && !el.closest(OVERLAY)) lastOutside = el;
}
if (typeof document !== "undefined") {
  document.addEventListener("focusin", (e) => note(e.target), true);
  document.addEventListener("pointerdown", (e) => note(e.target, true), true);
  document.addEventListener("mousedown", (e) => note(e.target, true), true);
}

/**
 * Where the keyboard goes back to when a dialog that opens now closes: the element that has it,
 * or, when the keyboard is already in a dialog (a field that focused itself as it was drawn, one
 * SSH prompt after another) or nowhere, the last element outside the dialogs that had it.
 * Whether it can take the keyboard is asked when the dialog closes: a button disabled while
 * the dialog's work runs is enabled again by then.
 */
export function focusOrigin(): HTMLElement | null {
  const el = document.activeElement;
  if (el instanceof HTMLElement && el !== document.body && el.isConnected && !el.closest(OVERLAY)) lastOutside = el;
  return lastOutside;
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

/**
 * The close handler of a Radix dialog, sheet or alert: the keyboard goes to `returnFocus()` when
 * given, else back to where it was when the dialog opened (taken before the dialog moves the
 * keyboard into itself).
 */
export function useReturnFocus(open: boolean, returnFocus?: () => Element | null | undefined): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = focusOrigin();
  }, [open]);
  return (event: Event) => {
    event.preventDefault();
    restoreFocus(returnFocus ? returnFocus() : opener.current);
  };
}
