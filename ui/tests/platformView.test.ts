import { afterEach, describe, expect, it, vi } from "vitest";
import { calls, deferred, fakeShell, flush } from "./fakeShell";

async function modules() {
  vi.resetModules();
  return {
    panel: await import("../src/lib/platformView"),
    account: await import("../src/lib/account"),
  };
}

afterEach(() => {
  delete window.webkit;
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await flush();
};

describe("panel bounds", () => {
  it("are whole pixels clamped to the window", async () => {
    const { panel } = await modules();
    expect(panel.boundsFromRect({ left: 10.4, top: 40.6, width: 300.2, height: 200 }, 1280, 800)).toEqual({ x: 10, y: 41, width: 301, height: 200 });
    expect(panel.boundsFromRect({ left: 200, top: 40, width: 2000, height: 900 }, 1000.9, 700.2)).toEqual({ x: 200, y: 40, width: 800, height: 660 });
    expect(panel.boundsFromRect({ left: -20, top: -5, width: 100, height: 50 }, 1000, 700)).toEqual({ x: 0, y: 0, width: 80, height: 45 });
    expect(panel.boundsFromRect({ left: NaN, top: 0, width: 1, height: 1 }, 100, 100)).toEqual({ x: 0, y: 0, width: 0, height: 0 });
    expect(panel.isVisible(panel.boundsFromRect({ left: 0, top: 40, width: 800, height: 0 }, 1000, 700))).toBe(false);
  });
});

describe("placement controller", () => {
  it("shows once, moves on a change, hides, and a failed show waits for a re-open", async () => {
    let fail = false;
    fakeShell({
      platform_view_show: () => { if (fail) throw { kind: "other", message: "Orvendale view: no" }; return { mode: "window" }; },
      platform_view_set_bounds: () => null, platform_view_hide: () => null,
    });
    const { panel } = await modules();
    const c = new panel.PlacementController();
    const b = { x: 0, y: 40, width: 800, height: 600 };
    c.setDesired(b);
    await settle();
    c.setDesired({ ...b });
    await settle();
    expect(calls.map((x) => x.cmd)).toEqual(["platform_view_show"]);
    expect(panel.panelStore.get().mode).toBe("window");
    c.setDesired({ ...b, width: 700 });
    await settle();
    c.setDesired({ ...b, height: 0 });
    await settle();
    expect(calls.map((x) => x.cmd)).toEqual(["platform_view_show", "platform_view_set_bounds", "platform_view_hide"]);
    expect(calls[1].args).toEqual({ bounds: { ...b, width: 700 } });
    fail = true;
    c.setDesired(b);
    await settle();
    expect(panel.panelStore.get().error).toEqual({ text: expect.any(String), detail: "Orvendale view: no" });
    c.setDesired({ ...b, width: 500 });
    await settle();
    expect(calls.filter((x) => x.cmd === "platform_view_show").length).toBe(2);
    fail = false;
    c.reopen();
    await settle();
    expect(calls.filter((x) => x.cmd === "platform_view_show").length).toBe(3);
    c.dispose();
  });

  it("never overlaps commands: a show still out is followed by the latest wish only", async () => {
    const pending = deferred<unknown>();
    fakeShell({ platform_view_show: () => pending.promise, platform_view_set_bounds: () => null, platform_view_hide: () => null });
    const { panel } = await modules();
    const c = new panel.PlacementController();
    c.setDesired({ x: 0, y: 0, width: 10, height: 10 });
    c.setDesired({ x: 0, y: 0, width: 20, height: 10 });
    c.setDesired({ x: 0, y: 0, width: 30, height: 10 });
    await settle();
    expect(calls.map((x) => x.cmd)).toEqual(["platform_view_show"]);
    pending.resolve({ mode: "window" });
    await settle();
    expect(calls.map((x) => x.cmd)).toEqual(["platform_view_show", "platform_view_set_bounds"]);
    expect(calls[1].args).toEqual({ bounds: { x: 0, y: 0, width: 30, height: 10 } });
    c.dispose();
  });

  it("a show refused as not signed in refreshes the account", async () => {
    fakeShell({ platform_view_show: () => { throw { kind: "notSignedIn", message: "not signed in to Orvendale" }; },
      account_state: () => ({ signedIn: false, user: null, server: "https://orvendale.com", deviceId: "d", deviceName: "n" }) });
    const { panel, account } = await modules();
    const c = new panel.PlacementController();
    c.setDesired({ x: 0, y: 0, width: 10, height: 10 });
    await settle();
    expect(calls.map((x) => x.cmd)).toEqual(["platform_view_show", "account_state"]);
    expect(account.accountStore.get().view?.signedIn).toBe(false);
    expect(panel.panelStore.get().error).toBeNull();
    c.dispose();
  });
});

describe("panel events", () => {
  it("the signed-out banner stays only on login pages", async () => {
    const snapshot = { signedIn: true, user: { id: "u", email: "e", name: "", nickname: "" }, server: "s", deviceId: "d", deviceName: "n" };
    fakeShell({ account_state: () => snapshot, platform_view_show: () => ({ mode: "window" }) });
    const { panel, account } = await modules();
    account.applySnapshot(snapshot, false);
    const c = new panel.PlacementController();
    panel.handleViewEvent({ type: "signedOut" });
    expect(panel.panelStore.get()).toMatchObject({ signedOut: true, loading: false });
    await settle();
    expect(calls.map((x) => x.cmd)).toContain("account_state");
    for (const url of ["https://orvendale.com/en/login/", "https://orvendale.com/login", "https://orvendale.com/pt-BR/login"]) {
      panel.handleViewEvent({ type: "navigated", url, title: "Sign in" });
      expect(panel.panelStore.get().signedOut).toBe(true);
    }
    panel.handleViewEvent({ type: "navigated", url: "https://orvendale.com/dashboard", title: "Dash" });
    expect(panel.panelStore.get()).toMatchObject({ signedOut: false, url: "https://orvendale.com/dashboard", title: "Dash" });
    panel.handleViewEvent({ type: "navigated", url: "https://orvendale.com/login", title: "Sign in" });
    expect(panel.panelStore.get().signedOut).toBe(false);
    c.dispose();
  });

  it("an account change resets the panel store", async () => {
    const { panel, account } = await modules();
    panel.panelStore.set({ mode: "window", title: "x", signedOut: true });
    account.applySnapshot({ signedIn: false, user: null, server: "https://orvendale.com", deviceId: "d", deviceName: "n" }, true);
    expect(panel.panelStore.get()).toEqual(panel.initialPanel());
  });
});
