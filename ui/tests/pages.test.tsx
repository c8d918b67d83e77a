import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense, useState, type ReactElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { prefetchPages, preloadable } from "../src/lib/pages";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// A page module whose loading the test finishes by hand.
function deferredPage(name: string) {
  let finish: () => void = () => {};
  const load = vi.fn(() => new Promise<{ default: (p: { label: string }) => ReactElement }>((resolve) => {
    finish = () => resolve({ default: ({ label }) => <p>{`${name} ${label}`}</p> });
  }));
  return { load, finish: () => finish() };
}

describe("pages loaded ahead", () => {
  it("a page loaded ahead renders at its first opening without waiting", async () => {
    const page = deferredPage("settings");
    const Page = preloadable(page.load);
    const loading = Page.preload();
    page.finish();
    await loading;
    render(<Suspense fallback={<p>loading</p>}><Page label="one" /></Suspense>);
    // Present in the very first commit: no fallback, no second turn.
    expect(screen.getByText("settings one")).toBeTruthy();
    expect(screen.queryByText("loading")).toBeNull();
    expect(page.load).toHaveBeenCalledTimes(1);
  });

  it("a page opened before its code arrives waits for it and keeps its state once loaded", async () => {
    const page = deferredPage("logs");
    const Page = preloadable(page.load);
    let bump: () => void = () => {};
    function Host() {
      const [n, setN] = useState(0);
      bump = () => setN((x) => x + 1);
      return <Suspense fallback={<p>loading</p>}><Page label={String(n)} /></Suspense>;
    }
    render(<Host />);
    expect(screen.getByText("loading")).toBeTruthy();
    await act(async () => page.finish());
    const first = screen.getByText("logs 0");
    act(() => bump());
    // The same element, updated: the page was not mounted a second time.
    expect(screen.getByText("logs 1")).toBe(first);
    // Loading ahead afterwards fetches nothing again.
    await Page.preload();
    expect(page.load).toHaveBeenCalledTimes(1);
  });

  it("after the first paint every page's code loads, one at a time in idle turns", async () => {
    const a = deferredPage("a");
    const b = deferredPage("b");
    preloadable(a.load);
    preloadable(b.load);
    const idle: (() => void)[] = [];
    const stop = prefetchPages((fn) => idle.push(fn));
    // Nothing before the next frame has been painted.
    expect(a.load).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(idle.length).toBe(1));
    // Earlier tests' pages come first; run idle turns until these two are asked for.
    while (!a.load.mock.calls.length) {
      await vi.waitFor(() => expect(idle.length).toBeGreaterThan(0));
      idle.shift()!();
      await Promise.resolve();
    }
    expect(b.load).not.toHaveBeenCalled();
    a.finish();
    await vi.waitFor(() => expect(idle.length).toBe(1));
    idle.shift()!();
    expect(b.load).toHaveBeenCalledTimes(1);
    stop();
    b.finish();
    await vi.waitFor(() => expect(idle.length).toBe(1));
    idle.shift()!();
    expect(idle.length).toBe(0);
  });
});
