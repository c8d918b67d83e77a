// Where the keyboard goes, decided here for every view: a dialog opens on its first field or
// choice; closed, it gives the keyboard back to where it was when that is still on the page and
// can take it; an action that takes its own control away leaves it on what takes that control's
// place; and when none of these is there, it goes to the active terminal (terminal view), the
// bar's selected tab or the current page's navigation entry, never to the page body.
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

/** A dialog that is open now and holds the keyboard (the next SSH prompt, a dialog opened from a dialog). */
function openDialog(): Element | null {
  return document.querySelector('[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]');
}

/** The view's own place for the keyboard: the active terminal, the selected tab, else the current page's entry in its navigation. */
function viewPlace(): void {
  const { view, activeTerminal } = workspaceStore.get();
  if (view === "terminal" && activeTerminal !== null && focusTerminal(activeTerminal)) return;
  // (Settings has no tab of its own: the bar's first tab would leave it at the next Enter.)
  const candidates = [
    document.querySelector('[role="tab"][aria-selected="true"]'),
    ...document.querySelectorAll('nav [aria-current="page"]'),
    document.querySelector('[role="tab"][tabindex="0"]'),
  ];
  const place = candidates.find(canTakeFocus);
  if (place) place.focus();
}

/**
 * Focuses `preferred` when it can take the keyboard, else the view's own place for it. Called as
 * a dialog closes; when another dialog is open by then (the next SSH prompt), that one keeps the
 * keyboard, and when an action has named what takes its control's place (a dialog's button that
 * opened another page), that place gets it once drawn.
 */
export function restoreFocus(preferred: Element | null | undefined): void {
  if (openDialog()) return;
  if (canTakeFocus(preferred)) {
    preferred.focus();
    return;
  }
  if (handOff?.action) return;
  viewPlace();
}

/** How long what takes a control's place may take to be drawn before the view's own place takes the keyboard. */
export const PLACE_WAIT_MS = 8000;

// The one hand-off under way: a newer action's place wins over an older one still awaited.
// `action` is set for an action's own (not a dialog awaiting its fields): while it runs, it, not
// a dialog closing with nowhere left to go back to, places the keyboard.
let handOff: { stop: () => void; action: boolean } | null = null;

/**
 * Whether the keyboard is still where an action left it, so that moving it steals nothing: on
 * nothing, on the control the action was started from, on a control that can no longer take it
 * (gone, disabled, hidden), or on a dialog's frame (where a dialog puts it when its control went).
 */
function leftBehind(from: readonly (Element | null)[]): boolean {
  const el = document.activeElement;
  if (!el || el === document.body || from.includes(el) || !canTakeFocus(el)) return true;
  return el.matches(DIALOG);
}

export interface PlaceOptions {
  /** The control the action was started from (by default the one with the keyboard now). */
  from?: Element | null;
  /** The hand-off ends when this leaves the page (a dialog whose own fields are awaited), without the view's place. */
  within?: Element;
}

/**
 * The keyboard after an action that replaces or removes its own control (a step's last button, a
 * row's Revoke, Lock, Unlock, sign-out, a menu item that shows another page): it goes to what
 * took that control's place, `place()`, as soon as that is drawn and can take it, unless the user
 * has put the keyboard elsewhere meanwhile. A place drawn anew at once (a form showing another
 * block) takes it again. A place that is not there within `PLACE_WAIT_MS` leaves the keyboard to
 * the view's own place, never to the page body. A dialog open meanwhile keeps the keyboard until
 * it closes, unless the place is in it.
 */
export function focusTakesPlace(place: () => Element | null | undefined, options: PlaceOptions = {}): void {
  const control = options.from === undefined ? document.activeElement : options.from;
  // An item of a menu: the menu gives the keyboard back to what opened it as it closes.
  const from = [control, control?.closest(OVERLAY) ? lastOutside : null];
  const { within } = options;
  handOff?.stop();
  let placed: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const observer = new MutationObserver(() => { if (settle()) stop(); });
  const stop = () => {
    observer.disconnect();
    clearTimeout(timer);
    if (handOff?.stop === stop) handOff = null;
  };
  const self = { stop, action: within === undefined };
  const watch = (ms: number, end: () => void) => {
    clearTimeout(timer);
    timer = setTimeout(() => { stop(); end(); }, ms);
  };
  // True once there is nothing left to do.
  const settle = (): boolean => {
    if (within && !within.isConnected) return true;
    if (placed) {
      // Placed: only a place drawn anew that took the keyboard with it is looked for again.
      if (placed.isConnected || !leftBehind([])) return false;
      placed = null;
    } else if (!leftBehind(from)) return true;
    const el = place();
    if (!canTakeFocus(el)) return false;
    // A dialog open now holds the keyboard; the place outside it gets it once it closes (the
    // dialog that asked for this) unless that dialog gives it back elsewhere.
    const dialog = openDialog();
    if (dialog && !dialog.contains(el)) return false;
    el.focus();
    placed = el;
    watch(PLACED_WATCH_MS, () => {});
    return false;
  };
  if (settle()) return;
  handOff = self;
  if (!placed) watch(PLACE_WAIT_MS, () => { if (self.action && leftBehind(from)) restoreFocus(null); });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
}

// How long a place that took the keyboard is watched for being drawn anew.
const PLACED_WATCH_MS = 1500;

const FIELD = 'input:not([type="hidden"]):not([tabindex="-1"]), select, textarea, [role="radio"], [role="checkbox"], [role="switch"], [role="combobox"], [role="slider"]';

/** The first field or choice in `body` that can take the keyboard; of a group of choices, the chosen one. */
export function firstField(body: Element | null | undefined): HTMLElement | null {
  if (!body) return null;
  const field = [...body.querySelectorAll(FIELD)].find(canTakeFocus) ?? null;
  const group = field?.closest('[role="radiogroup"]');
  if (!field || !group) return field;
  const chosen = [...group.querySelectorAll('[role="radio"][aria-checked="true"], input[type="radio"]:checked')].find(canTakeFocus);
  return chosen ?? field;
}

/**
 * The opening of a dialog or a side panel (its `onOpenAutoFocus`): the keyboard goes to the first
 * field or choice of `body`, not to the corner's close button. Fields drawn a moment later (read
 * from disk) take it as they come, unless the user has moved it by then.
 */
export function openOnFirstField(event: Event, body: HTMLElement | null): void {
  const field = firstField(body);
  if (field) {
    event.preventDefault();
    field.focus();
    return;
  }
  // The dialog puts the keyboard on its first control right after this event.
  queueMicrotask(() => {
    if (body?.isConnected) focusTakesPlace(() => firstField(body), { within: body });
  });
}

/**
 * The close handler of a Radix dialog, sheet or alert: the keyboard goes to `returnFocus()` when
 * given (what took the place of the control that opened the dialog, which may be drawn a moment
 * later), else back to where it was when the dialog opened (taken before the dialog moves the
 * keyboard into itself).
 */
export function useReturnFocus(open: boolean, returnFocus?: ReturnFocus): (event: Event) => void {
  const opener = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = focusOrigin();
  }, [open]);
  return (event: Event) => {
    event.preventDefault();
    const from = opener.current;
    if (!returnFocus) {
      restoreFocus(from);
      return;
    }
    const place = returnFocus(from);
    // (A step of the dialog that showed another page has named its own place already.)
    if (canTakeFocus(place) || !handOff?.action) focusTakesPlace(() => returnFocus(from), { from: null });
  };
}

/** Where the keyboard goes when a dialog closes, given the control it was opened from. */
export type ReturnFocus = (opener: HTMLElement | null) => Element | null | undefined;

/** Back to the control the dialog was opened from while it can take the keyboard, else to `instead()` (what took its place). */
export const openerOr = (instead: () => Element | null | undefined): ReturnFocus => (opener) => (canTakeFocus(opener) ? opener : instead());
