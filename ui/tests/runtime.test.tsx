import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRequire } from "node:module";
import { useState } from "react";
import { createPortal } from "react-dom";
import { afterEach, describe, expect, it, vi } from "vitest";

afterEach(cleanup);

describe("the page's runtime", () => {
  it("a text field's onChange hears each new value, by typing or by a change event, and not the blur after typing", () => {
    const seen: string[] = [];
    function Field() {
      const [text, setText] = useState("");
      return <input data-testid="field" value={text} onChange={(e) => { seen.push(e.target.value); setText(e.target.value.toUpperCase()); }} />;
    }
    render(<Field />);
    const field = screen.getByTestId("field") as HTMLInputElement;
    fireEvent.input(field, { target: { value: "a" } });
    // What the browser sends on leaving a field typed in: the value already handed over.
    fireEvent.change(field, { target: { value: "A" } });
    // What a script or an automation's clear sends: a value of its own, with no input event.
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.change(field, { target: { value: "b" } });
    expect(seen).toEqual(["a", "", "b"]);
    expect(field.value).toBe("B");
  });

  it("boxes keep their change event: one call per click", () => {
    const onChange = vi.fn();
    render(<input type="checkbox" data-testid="box" onChange={onChange} />);
    fireEvent.click(screen.getByTestId("box"));
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a field drawn with autoFocus takes the focus when it appears, once, and its own ref still runs once", () => {
    const refs: (HTMLElement | null)[] = [];
    const ref = (el: HTMLElement | null) => { refs.push(el); };
    let show: () => void = () => {};
    let redraw: () => void = () => {};
    function Form() {
      const [shown, setShown] = useState(false);
      const [, setN] = useState(0);
      show = () => setShown(true);
      redraw = () => setN((n) => n + 1);
      return (
        <div>
          <button type="button" data-testid="other">other</button>
          {shown && <input data-testid="name" autoFocus ref={ref} />}
        </div>
      );
    }
    render(<Form />);
    act(() => show());
    const name = screen.getByTestId("name");
    expect(document.activeElement).toBe(name);
    expect(name.hasAttribute("autofocus")).toBe(false);
    screen.getByTestId("other").focus();
    act(() => redraw());
    expect(document.activeElement).toBe(screen.getByTestId("other"));
    expect(refs).toEqual([name]);
  });

  it("handlers above a portal hear its content's events in React's order, with themselves as currentTarget", () => {
    const heard: string[] = [];
    const note = (what: string) => (e: { currentTarget: EventTarget | null; stopPropagation: () => void }) => {
      heard.push(`${what}:${(e.currentTarget as HTMLElement).dataset.testid}`);
    };
    render(
      <div data-testid="outer" onPointerDownCapture={note("capture")} onKeyDown={note("bubble")}>
        <div data-testid="holder" onPointerDownCapture={note("capture")} onKeyDown={(e) => { note("bubble")(e); e.stopPropagation(); }}>
          {createPortal(<button type="button" data-testid="inside" onPointerDownCapture={note("capture")} onKeyDown={note("bubble")} />, document.body)}
        </div>
      </div>,
    );
    fireEvent.pointerDown(screen.getByTestId("inside"));
    fireEvent.keyDown(screen.getByTestId("inside"), { key: "a" });
    expect(heard).toEqual([
      "capture:outer", "capture:holder", "capture:inside",
      // The holder stops it: the outer element hears nothing more.
      "bubble:inside", "bubble:holder",
    ]);
  });

  it("no library brings React itself along", async () => {
    await import("@radix-ui/react-dialog");
    await import("@radix-ui/react-dropdown-menu");
    await import("lucide-react");
    await import("../src/App");
    const loaded = Object.keys(createRequire(import.meta.url).cache);
    expect(loaded.filter((path) => /[\\/]node_modules[\\/]react(-dom)?[\\/]/.test(path))).toEqual([]);
  });
});
