import { useCallback, useEffect, useRef, useState, type ButtonHTMLAttributes, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { flushSync } from "react-dom";
import { loadedMenuKit, loadMenuKit } from "./menuKit";

export type PlainTriggerProps = ButtonHTMLAttributes<HTMLButtonElement> & { [data: `data-${string}`]: string };

/**
 * Goes live at the first touch: at once when the menu primitives are loaded (they load right
 * after the first paint), else as soon as they are. `then` gets the live element, to hand it what
 * started the swap; `focused` says whether the plain one (`origin`) had the keyboard just before.
 */
function useWake<E extends HTMLElement>(also?: RefObject<E | null>) {
  const [live, setLive] = useState(false);
  const liveElement = useRef<E | null>(null);
  const ref = useCallback((el: E | null) => {
    liveElement.current = el;
    if (also) also.current = el;
  }, [also]);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const wake = (origin: Element, then?: (live: E, focused: boolean) => void) => {
    const go = () => {
      if (!mounted.current) return; // gone while the primitives loaded
      const focused = document.activeElement === origin;
      flushSync(() => setLive(true));
      if (liveElement.current && then) then(liveElement.current, focused);
    };
    if (loadedMenuKit()) go();
    else loadMenuKit().then(go, () => {});
  };
  return { live, ref, wake };
}

/**
 * The always-shown triggers of menus and popovers on the first page start as plain buttons: the
 * menu primitives are not loaded before the first paint, and rendering them costs the first
 * render tens of milliseconds for buttons nobody has touched yet. The first touch (the keyboard
 * reaching it, or a press on it) swaps in the real trigger and hands it what started the swap,
 * so it answers exactly as if it had been there from the start. (Not the pointer coming over it:
 * a button swapped under a moving pointer loses the press that follows in WebKit.) `kind` is what
 * the trigger opens: a menu opens on a press of the pointer or on Enter, Space or Down; a dialog
 * (a popover) on a click.
 */
export function useDeferredTrigger(kind: "menu" | "dialog", also?: RefObject<HTMLButtonElement | null>) {
  const { live, ref, wake } = useWake<HTMLButtonElement>(also);
  const plain: PlainTriggerProps = {
    type: "button",
    "aria-haspopup": kind,
    "aria-expanded": false,
    "data-state": "closed",
    // Only if it still has the keyboard once live: a slow load must not pull it back.
    onFocus: (event) => wake(event.currentTarget, (trigger, focused) => focused && trigger.focus()),
    ...(kind === "menu"
      ? {
          onPointerDown: (event) => {
            if (event.button !== 0 || event.ctrlKey) return;
            event.preventDefault();
            const { pointerType, clientX, clientY } = event;
            wake(event.currentTarget, (trigger) => trigger.dispatchEvent(new PointerEvent("pointerdown", {
              bubbles: true, cancelable: true, button: 0, pointerType, clientX, clientY,
            })));
          },
          onKeyDown: (event) => {
            if (event.key !== "Enter" && event.key !== " " && event.key !== "ArrowDown") return;
            event.preventDefault();
            const { key } = event;
            wake(event.currentTarget, (trigger) => {
              trigger.focus();
              trigger.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
            });
          },
        }
      : {
          // A press keeps the plain button (and the keyboard where it is) until its click.
          onPointerDown: (event) => {
            if (event.button === 0) event.preventDefault();
          },
          onClick: (event) => wake(event.currentTarget, (trigger) => trigger.click()),
        }),
  };
  return { live, ref, plain };
}

/**
 * The same for an element with a context menu (a card, a tab): plain until the first context-menu
 * request on it (a right click, the Menu key, Shift+F10), which it then hands to the real trigger
 * at the same point, with the keyboard where it was.
 */
export function useDeferredContextMenu<E extends HTMLElement = HTMLElement>() {
  const { live, ref, wake } = useWake<E>();
  const onContextMenu = (event: ReactMouseEvent<E>) => {
    event.preventDefault();
    const { clientX, clientY, screenX, screenY, button } = event;
    wake(event.currentTarget, (trigger, focused) => {
      if (focused) trigger.focus({ preventScroll: true });
      trigger.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX, clientY, screenX, screenY, button }));
    });
  };
  return { live, ref, onContextMenu: live ? undefined : onContextMenu };
}
