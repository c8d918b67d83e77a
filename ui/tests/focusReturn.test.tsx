import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { firstField, focusTakesPlace, PLACE_WAIT_MS } from "../src/lib/focusReturn";
import { Dialog } from "../src/components/Dialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const byId = (id: string) => () => document.querySelector(`[data-testid="${id}"]`);

// A step whose button goes away once it is done, and what takes its place is drawn a moment later.
function Step({ late = false }: { late?: boolean }) {
  const [stage, setStage] = useState<"start" | "between" | "done">("start");
  const go = () => {
    setStage("between");
    focusTakesPlace(byId("next"));
    if (late) setTimeout(() => setStage("done"), 20);
    else setStage("done");
  };
  return (
    <div>
      <input data-testid="other" />
      {stage === "start" && <button type="button" data-testid="go" onClick={go}>Go</button>}
      {stage === "between" && <p>Working…</p>}
      {stage === "done" && <button type="button" data-testid="next">Next</button>}
    </div>
  );
}

describe("the keyboard after an action that takes its own control away", () => {
  it.each([
    { what: "drawn with the action", late: false, move: false, ends: "next" },
    { what: "drawn a moment later", late: true, move: false, ends: "next" },
    { what: "drawn after the user moved the keyboard", late: true, move: true, ends: "other" },
  ])("goes to what takes its place when $what, else stays where the user put it", async ({ late, move, ends }) => {
    render(<Step late={late} />);
    const go = screen.getByTestId("go");
    go.focus();
    fireEvent.click(go);
    if (move) screen.getByTestId("other").focus();
    await screen.findByTestId("next");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId(ends)));
  });

  it("takes the keyboard again when its place is drawn anew at once", async () => {
    function Redrawn() {
      const [round, setRound] = useState(0);
      return <div><input key={round} data-testid="place" data-round={round} /><button type="button" data-testid="redraw" onClick={() => setRound(1)}>x</button></div>;
    }
    render(<Redrawn />);
    focusTakesPlace(byId("place"), { from: null });
    expect(document.activeElement).toBe(screen.getByTestId("place"));
    act(() => fireEvent.click(screen.getByTestId("redraw")));
    await waitFor(() => expect((document.activeElement as HTMLElement).dataset.round).toBe("1"));
  });

  it("leaves it to the current page's navigation entry when its place never comes and no tab is the view's", () => {
    vi.useFakeTimers();
    render(
      <div>
        <div role="tablist"><button type="button" role="tab" aria-selected="false" tabIndex={0} data-testid="first-tab">Connections</button></div>
        <nav><button type="button" data-testid="other-entry">Account</button><button type="button" aria-current="page" data-testid="current-entry">Sync</button></nav>
      </div>,
    );
    focusTakesPlace(byId("never"), { from: null });
    expect(document.activeElement).toBe(document.body);
    act(() => { vi.advanceTimersByTime(PLACE_WAIT_MS); });
    expect(document.activeElement).toBe(screen.getByTestId("current-entry"));
  });
});

describe("a dialog's first field or choice", () => {
  it("is the chosen choice of a group, past what cannot take the keyboard", () => {
    render(
      <div data-testid="body">
        <input disabled data-testid="off" />
        <div role="radiogroup">
          <button type="button" role="radio" aria-checked="false" data-testid="a">A</button>
          <button type="button" role="radio" aria-checked="true" data-testid="b">B</button>
        </div>
        <input data-testid="later" />
      </div>,
    );
    expect(firstField(screen.getByTestId("body"))).toBe(screen.getByTestId("b"));
  });

  it("takes the keyboard when the dialog opens, or when it is drawn a moment later instead of the close button", async () => {
    function Picker({ late }: { late: boolean }) {
      const [shown, setShown] = useState(!late);
      return (
        <Dialog open onOpenChange={() => {}} title="Pick" testId="dialog">
          <p>Choose one.</p>
          {shown ? <input data-testid="field" /> : <button type="button" data-testid="show" onClick={() => setShown(true)}>Read</button>}
        </Dialog>
      );
    }
    render(<Picker late={false} />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("field")));
    expect(screen.getByTestId("dialog").getAttribute("aria-modal")).toBe("true");
    cleanup();

    render(<Picker late />);
    const dialog = await screen.findByTestId("dialog");
    // No field yet: the close button has the keyboard until one is drawn.
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("Close"));
    act(() => (screen.getByTestId("show") as HTMLButtonElement).click());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("field")));
    expect(dialog.contains(document.activeElement)).toBe(true);
  });
});
