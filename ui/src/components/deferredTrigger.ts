import { useCallback, useRef, useState, type ButtonHTMLAttributes, type RefObject } from "react";
import { flushSync } from "react-dom";

export type PlainTriggerProps = ButtonHTMLAttributes<HTMLButtonElement> & { [data: `data-${string}`]: string };

/**
 * The always-shown triggers of menus and popovers on the first page start as plain buttons: the
 * menu primitives cost the first render tens of milliseconds for buttons nobody has touched yet.
 * The first touch (the keyboard reaching it, or a press on it) swaps in the real trigger at once
 * and hands it what started the swap, so it answers exactly as if it had been there from the
 * start. (Not the pointer coming over it: a button swapped under a moving pointer loses the press
 * that follows in WebKit.) `kind` is what the trigger opens: a menu opens
 * on a press of the pointer or on Enter, Space or Down; a dialog (a popover) on a click.
 */
export function useDeferredTrigger(kind: "menu" | "dialog", also?: RefObject<HTMLButtonElement | null>) {
  const [live, setLive] = useState(false);
  const liveElement = useRef<HTMLButtonElement | null>(null);
  const ref = useCallback((el: HTMLButtonElement | null) => {
    liveElement.current = el;
    if (also) also.current = el;
  }, [also]);
  const wake = (then?: (trigger: HTMLButtonElement) => void) => {
    flushSync(() => setLive(true));
    if (liveElement.current && then) then(liveElement.current);
  };
  const plain: PlainTriggerProps = {
    type: "button",
    "aria-haspopup": kind,
    "aria-expanded": false,
    "data-state": "closed",
    onFocus: () => wake((trigger) => trigger.focus()),
    ...(kind === "menu"
      ? {
          onPointerDown: (event) => {
            if (event.button !== 0 || event.ctrlKey) return;
            event.preventDefault();
            const { pointerType, clientX, clientY } = event;
            wake((trigger) => trigger.dispatchEvent(new PointerEvent("pointerdown", {
              bubbles: true, cancelable: true, button: 0, pointerType, clientX, clientY,
            })));
          },
          onKeyDown: (event) => {
            if (event.key !== "Enter" && event.key !== " " && event.key !== "ArrowDown") return;
            event.preventDefault();
            const { key } = event;
            wake((trigger) => {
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
          onClick: () => wake((trigger) => trigger.click()),
        }),
  };
  return { live, ref, plain };
}
