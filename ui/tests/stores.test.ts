import { afterEach, describe, expect, it, vi } from "vitest";
import { createStore } from "../src/lib/store";
import { acquireOverlay, overlayStore } from "../src/lib/overlay";
import { appendLog, clearLog, LOG_LIMIT, showView, terminalLabels, workspaceStore } from "../src/lib/workspace";

afterEach(() => vi.useRealTimers());

describe("store pattern", () => {
  it("replaces the state object, merges fields and notifies in subscription order", () => {
    const store = createStore({ a: 1, b: "x" });
    const first = store.get();
    const calls: string[] = [];
    store.subscribe(() => calls.push(`one:${store.get().a}`));
    const off = store.subscribe(() => calls.push(`two:${store.get().a}`));
    store.set({ a: 2 });
    expect(calls).toEqual(["one:2", "two:2"]);
    expect(first).toEqual({ a: 1, b: "x" });
    expect(store.get()).toEqual({ a: 2, b: "x" });
    off();
    store.set((s) => ({ a: s.a * 10 }));
    expect(calls).toEqual(["one:2", "two:2", "one:20"]);
  });

  it("lets a subscriber unsubscribe during notification without skipping the others", () => {
    const store = createStore({ n: 0 });
    const calls: string[] = [];
    const off = store.subscribe(() => { calls.push("a"); off(); });
    store.subscribe(() => calls.push("b"));
    store.set({ n: 1 });
    store.set({ n: 2 });
    expect(calls).toEqual(["a", "b", "b"]);
  });
});

describe("overlay counter", () => {
  it("stays occluded when a menu opens within 150 ms of a dialog closing, and clears 150 ms after the last", () => {
    vi.useFakeTimers();
    const closeDialog = acquireOverlay();
    expect(overlayStore.get()).toEqual({ count: 1, isOccluded: true });
    closeDialog();
    closeDialog();
    expect(overlayStore.get()).toEqual({ count: 0, isOccluded: true });
    vi.advanceTimersByTime(100);
    const closeMenu = acquireOverlay();
    vi.advanceTimersByTime(100);
    expect(overlayStore.get()).toEqual({ count: 1, isOccluded: true });
    closeMenu();
    vi.advanceTimersByTime(149);
    expect(overlayStore.get().isOccluded).toBe(true);
    vi.advanceTimersByTime(1);
    expect(overlayStore.get()).toEqual({ count: 0, isOccluded: false });
  });
});

describe("session log", () => {
  it("keeps the newest 500 entries while ids keep counting", () => {
    clearLog();
    const first = appendLog({ level: "info", message: "m0", at: 5 });
    expect(first.at).toBe(5);
    for (let i = 1; i <= LOG_LIMIT; i++) appendLog({ level: i % 2 ? "warn" : "error", message: `m${i}` });
    const log = workspaceStore.get().log;
    expect(log).toHaveLength(LOG_LIMIT);
    expect(log[0].message).toBe("m1");
    expect(log[LOG_LIMIT - 1].id).toBe(first.id + LOG_LIMIT);
    expect(log[LOG_LIMIT - 1].at).toBeGreaterThan(0);
    clearLog();
    expect(appendLog({ level: "info", message: "x" }).id).toBe(first.id + LOG_LIMIT + 1);
  });
});

describe("workspace navigation", () => {
  it("shows Connections when the terminal view is asked for with no terminal open", () => {
    showView("settings", "about");
    expect(workspaceStore.get()).toMatchObject({ view: "settings", settingsSection: "about" });
    showView("terminal");
    expect(workspaceStore.get().view).toBe("connections");
  });

  it("numbers terminal tabs that share an alias, in tab order", () => {
    const tabs = [
      { key: "1", alias: "web", sessionId: 0 },
      { key: "2", alias: "db", sessionId: 1 },
      { key: "3", alias: "web", sessionId: 2 },
    ];
    expect([...terminalLabels(tabs).values()]).toEqual(["web (1)", "db", "web (2)"]);
    expect([...terminalLabels(tabs.slice(1)).values()]).toEqual(["db", "web"]);
  });
});
