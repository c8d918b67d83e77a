import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { keepInputOrder } from "../src/lib/inputOrder";

// Events made at a given time, as the web view hands them over: the click may come before keys
// that were typed earlier.
function at<E extends Event>(event: E, time: number): E {
  Object.defineProperty(event, "timeStamp", { value: time });
  return event;
}
const key = (k: string, time: number) => at(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }), time);

let stop: () => void;
let first: HTMLInputElement;
let second: HTMLInputElement;
let seen: string[];
beforeEach(() => {
  document.body.innerHTML = `<input id="a" value="127.0.0."><input id="b">`;
  first = document.querySelector("#a")!;
  second = document.querySelector("#b")!;
  seen = [];
  for (const el of [first, second]) el.addEventListener("input", () => seen.push(`${el.id}:${el.value}`));
  stop = keepInputOrder();
  first.focus();
  first.setSelectionRange(first.value.length, first.value.length);
});
afterEach(() => {
  stop();
  document.body.innerHTML = "";
});

/** A click on the second field at time 100, then the given keys. */
function clickSecondThen(...keys: KeyboardEvent[]): boolean[] {
  second.dispatchEvent(at(new MouseEvent("mousedown", { bubbles: true }), 100));
  second.focus();
  return keys.map((k) => second.dispatchEvent(k));
}

describe("keys typed before a click", () => {
  it("go to the field that had the keyboard, as typing them there would", () => {
    expect(clickSecondThen(key("1", 90), key("Backspace", 95), key("2", 98))).toEqual([false, false, false]);
    expect(first.value).toBe("127.0.0.2");
    expect(second.value).toBe("");
    expect(seen).toEqual(["a:127.0.0.1", "a:127.0.0.", "a:127.0.0.2"]);
  });

  it("leave keys typed after the click, and keys that type nothing, to the field clicked", () => {
    const tab = key("Tab", 90);
    const copy = at(new KeyboardEvent("keydown", { key: "c", ctrlKey: true, bubbles: true, cancelable: true }), 91);
    expect(clickSecondThen(tab, copy, key("2", 100), key("3", 120))).toEqual([true, true, true, true]);
    expect(first.value).toBe("127.0.0.");
  });

  it("leave a field that is gone or can no longer be typed into alone", () => {
    first.readOnly = true;
    expect(clickSecondThen(key("1", 90))).toEqual([true]);
    expect(first.value).toBe("127.0.0.");
    first.readOnly = false;
    first.focus();
    first.remove();
    expect(clickSecondThen(key("1", 90))).toEqual([true]);
  });

  it("replace the selection of that field", () => {
    first.setSelectionRange(4, 8);
    expect(clickSecondThen(key("x", 90))).toEqual([false]);
    expect(first.value).toBe("127.x");
  });
});
