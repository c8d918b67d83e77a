import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send } from "./fakeShell";

const INFO = { name: "Tessivar", version: "0.2.0", commit: "unknown", commitShort: "unknown", dirty: false, buildDate: "2026-03-05", os: "linux", arch: "x86_64" };
const OUT = { signedIn: false, user: null, server: "https://orvendale.com", deviceId: "0f8fad5b-d9cb-469f-a165-70867728950e", deviceName: "vm" };
const ADA = { id: "u-1", email: "ada.lovelace@example.org", name: "", nickname: "", };
const IN = { ...OUT, signedIn: true, user: ADA };

type Answers = Record<string, (c: { args: Record<string, unknown> }) => unknown>;

async function mount(answers: Answers) {
  fakeShell({ get_app_info: () => INFO, app_set_locale: () => null, ssh_hosts: () => ({ configPath: "/c", warnings: [], hosts: [] }),
    hosts_meta_get: () => ({ hosts: {}, groups: [], updatedAt: 0 }), terminal_settings_get: () => { throw { kind: "other", message: "none" }; },
    ...answers });
  vi.resetModules();
  const { App } = await import("../src/App");
  const workspace = await import("../src/lib/workspace");
  const account = await import("../src/lib/account");
  render(<App />);
  return { workspace, account };
}

async function modules() {
  vi.resetModules();
  return { account: await import("../src/lib/account"), toasts: await import("../src/lib/toasts") };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("account values", () => {
  it("display name and initials", async () => {
    const { account } = await modules();
    const snap = (user: typeof ADA | null) => ({ ...OUT, signedIn: user !== null, user });
    expect(account.displayName(snap(ADA))).toBe("ada.lovelace@example.org");
    expect(account.displayName(snap({ ...ADA, name: "  ", nickname: " ada " }))).toBe("ada");
    expect(account.displayName(snap({ ...ADA, name: " Ada Lovelace " }))).toBe("Ada Lovelace");
    expect(account.displayName(snap(null))).toBe("");
    expect(account.initials("ada.lovelace@example.org")).toBe("AL");
    expect(account.initials("ada@example.org")).toBe("AD");
    expect(account.initials("Grace Brewster Hopper")).toBe("GB");
    expect(account.initials("jean_luc-picard")).toBe("JL");
    expect(account.initials("@example.org")).toBe("@E");
    expect(account.initials("")).toBe("?");
    expect(account.initials("юлия")).toBe("ЮЛ");
  });

  it("the server address check", async () => {
    const { account } = await modules();
    const ok = (text: string, value: string) => expect(account.checkServerAddress(text)).toEqual({ ok: true, value });
    const bad = (text: string, problem: string) => expect(account.checkServerAddress(text)).toMatchObject({ ok: false, problem });
    ok("   ", "");
    ok("http://localhost:3000", "http://localhost:3000");
    ok("http://127.0.0.1", "http://127.0.0.1");
    ok(" https://Example.org/ ", "https://example.org");
    ok("https://example.org:8443", "https://example.org:8443");
    bad("http://example.org", "account.server.httpLocalOnly");
    bad("ftp://example.org", "account.server.httpsOnly");
    bad("example.org", "account.server.notUrl");
    bad("https://example.org/api", "account.server.path");
    bad("https://example.org?", "account.server.query");
    bad("https://example.org/#x", "account.server.query");
    bad("https://user:pw@example.org", "account.server.credentials");
    bad("https://" + "a".repeat(2050), "account.server.tooLong");
  });

  it("a sign-in follows the channel's steps and ends with the snapshot", async () => {
    const answer = deferred<unknown>();
    fakeShell({ account_login: () => answer.promise });
    const { account, toasts } = await modules();
    const changes: unknown[] = [];
    account.onAccountChange((s) => changes.push(s));
    const done = account.signIn();
    expect(account.accountStore.get().login).toEqual({ step: null, url: null });
    expect(await account.signIn()).toBe(false);  // one at a time
    await flush();
    const ch = channelOf(calls.find((c) => c.cmd === "account_login")!, "onEvent");
    send(ch, { type: "browserOpened", url: "https://orvendale.com/desktop/authorize?x" });
    send(ch, { type: "waiting" });
    expect(account.accountStore.get().login).toEqual({ step: "waiting", url: "https://orvendale.com/desktop/authorize?x" });
    send(ch, { type: "exchanging" });
    answer.resolve(IN);
    expect(await done).toBe(true);
    expect(account.accountStore.get().login).toBeNull();
    expect(account.accountStore.get().view).toEqual(IN);
    expect(changes).toEqual([IN]);
    expect(toasts.toastStore.get().toasts.at(-1)?.text).toBe("Signed in as ada.lovelace@example.org");
    send(ch, { type: "waiting" });
    expect(account.accountStore.get().login).toBeNull() ;
  });

  it("how a sign-in that did not succeed ends", async () => {
    const cases: [unknown, boolean, unknown][] = [
      [{ kind: "cancelled", message: "cancelled by the user" }, true, null],
      [{ kind: "cancelled", message: "cancelled by the user" }, false, { kind: "browserCancelled" }],
      [{ kind: "timeout", message: "no answer from the browser within 5 minutes" }, false, { kind: "timeout" }],
      [{ kind: "network", message: "network error: x" }, false,
        { kind: "failed", error: { text: "No connection to Orvendale — check the internet. Local files are unchanged.", detail: "network error: x" } }],
    ];
    for (const [error, here, outcome] of cases) {
      const answer = deferred<unknown>();
      fakeShell({ account_login: () => answer.promise, account_login_cancel: () => null });
      const { account } = await modules();
      const done = account.signIn();
      await flush();
      if (here) account.cancelSignIn();
      answer.reject(error);
      expect(await done).toBe(false);
      expect(account.accountStore.get().loginOutcome).toEqual(outcome);
      expect(calls.some((c) => c.cmd === "account_login_cancel")).toBe(here);
    }
  });

  it("a failed sign-out refreshes the store and passes the error on", async () => {
    fakeShell({ account_logout: () => { throw { kind: "keyring", message: "OS keychain: locked" }; }, account_state: () => IN });
    const { account } = await modules();
    account.applySnapshot(OUT, false);
    await expect(account.signOut()).rejects.toMatchObject({ kind: "keyring" });
    expect(account.accountStore.get().view).toEqual(IN);
    expect(account.accountStore.get().busy).toBeNull();
  });
});

describe("account pages", () => {
  it("signed out: the card, the settings hint and the sign-in button start the sign-in", async () => {
    const answer = deferred<unknown>();
    const { workspace } = await mount({ account_state: () => OUT, account_login: () => answer.promise, account_login_cancel: () => null });
    const card = await screen.findByTestId("account-card");
    await waitFor(() => expect(card.textContent).toContain("Sync and organization keys"));
    fireEvent.click(card);
    expect(workspace.workspaceStore.get()).toMatchObject({ view: "settings", settingsSection: "account" });
    expect((await screen.findByTestId("settings-hint-account")).textContent).toBe("Sign in");
    fireEvent.click(screen.getByTestId("account-sign-in"));
    const dialog = await screen.findByTestId("signin-dialog");
    expect(screen.getByTestId("settings-hint-account").textContent).toBe("Signing in…");
    expect(within(dialog).getByTestId("signin-step-browserOpened").dataset.state).toBe("current");
    const ch = channelOf(calls.find((c) => c.cmd === "account_login")!, "onEvent");
    act(() => {
      send(ch, { type: "browserOpened", url: "https://orvendale.com/desktop/authorize?a=1" });
      send(ch, { type: "waiting" });
    });
    expect(within(dialog).getByTestId("signin-step-browserOpened").dataset.state).toBe("done");
    expect(within(dialog).getByTestId("signin-url").textContent).toBe("https://orvendale.com/desktop/authorize?a=1");
    act(() => send(ch, { type: "exchanging" }));
    // Escape while exchanging leaves it running.
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByTestId("signin-dialog")).toBeTruthy();
    expect(calls.some((c) => c.cmd === "account_login_cancel")).toBe(false);
    expect((screen.getByTestId("signin-cancel") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId("signin-url")).toBeNull();
    await act(async () => answer.resolve(IN));
    await waitFor(() => expect(screen.queryByTestId("signin-dialog")).toBeNull());
    expect((await screen.findByTestId("account-name")).textContent).toBe("ada.lovelace@example.org");
    expect(within(screen.getByTestId("account-signed-in")).getByTestId("account-avatar").textContent).toBe("AL");
    expect(screen.getByTestId("account-card-name").textContent).toBe("ada.lovelace@example.org");
    expect(screen.queryByTestId("settings-hint-account")).toBeNull();
    expect(screen.getByTestId("tab-platform")).toBeTruthy();
  });

  it("escape while waiting cancels; a refusal in the browser shows its outcome and Try again starts anew", async () => {
    let attempt = 0;
    const first = deferred<unknown>();
    const { account } = await mount({
      account_state: () => OUT, account_login: () => (++attempt === 1 ? first.promise : new Promise(() => {})),
      account_login_cancel: () => { first.reject({ kind: "cancelled", message: "cancelled by the user" }); return null; },
    });
    await screen.findByTestId("account-card");
    act(() => { void account.signIn(); });
    const dialog = await screen.findByTestId("signin-dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("signin-dialog")).toBeNull());
    expect(account.accountStore.get().loginOutcome).toBeNull();

    const refused = deferred<unknown>();
    fakeShell({ account_login: () => refused.promise, account_state: () => OUT });
    act(() => { void account.signIn(); });
    await screen.findByTestId("signin-dialog");
    await act(async () => refused.reject({ kind: "cancelled", message: "cancelled by the user" }));
    expect((await screen.findByTestId("signin-title")).textContent).toBe("Sign-in cancelled in the browser");
    fireEvent.click(screen.getByTestId("signin-retry"));
    await waitFor(() => expect(calls.filter((c) => c.cmd === "account_login").length).toBe(2));
  });

  it("a failed re-open shows under the link while the sign-in goes on", async () => {
    const { account } = await mount({
      account_state: () => OUT, account_login: () => new Promise(() => {}),
      account_login_reopen: () => { throw { kind: "other", message: "could not open the browser: none" }; },
    });
    act(() => { void account.signIn(); });
    await screen.findByTestId("signin-dialog");
    const ch = channelOf(calls.find((c) => c.cmd === "account_login")!, "onEvent");
    act(() => send(ch, { type: "browserOpened", url: "https://orvendale.com/desktop/authorize?b" }));
    fireEvent.click(screen.getByTestId("signin-reopen"));
    const alert = await screen.findByTestId("signin-reopen-failed");
    expect(alert.textContent).toContain("Could not open the sign-in page.");
    expect(alert.textContent).toContain("could not open the browser: none");
  });

  it("signed in: sign-out asks first and says local data is kept", async () => {
    const { workspace } = await mount({ account_state: () => IN, account_logout: () => OUT });
    act(() => workspace.openSettings("account"));
    expect((await screen.findByTestId("account-server")).textContent).toBe("https://orvendale.com");
    expect(screen.getByTestId("account-device").textContent).toBe("vm");
    expect((screen.getByTestId("server-current")).textContent).toBe("https://orvendale.com");
    fireEvent.click(screen.getByTestId("account-sign-out"));
    const dialog = await screen.findByTestId("sign-out-dialog");
    expect(dialog.textContent).toContain("Sign out?");
    expect(calls.some((c) => c.cmd === "account_logout")).toBe(false);
    fireEvent.click(within(dialog).getByTestId("sign-out-confirm"));
    expect(await screen.findByText("You signed out. Local data is kept.")).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("sign-out-dialog")).toBeNull());
    expect(await screen.findByTestId("account-sign-in")).toBeTruthy();
  });

  it("signing out while the panel is current removes the tab and shows Connections", async () => {
    const { workspace, account } = await mount({ account_state: () => IN, account_logout: () => OUT, platform_view_subscribe: () => null,
      platform_view_show: () => new Promise(() => {}), platform_view_hide: () => null });
    fireEvent.click(await screen.findByTestId("tab-platform"));
    expect(workspace.workspaceStore.get().view).toBe("platform");
    expect(await screen.findByTestId("platform-opening")).toBeTruthy();
    await act(async () => { await account.signOut(); });
    await waitFor(() => expect(screen.queryByTestId("tab-platform")).toBeNull());
    expect(workspace.workspaceStore.get().view).toBe("connections");
    expect(screen.queryByTestId("platform-view")).toBeNull();
  });

  it("the server form checks as you type and saves the origin", async () => {
    let server = "https://orvendale.com";
    const { workspace } = await mount({
      account_state: () => ({ ...OUT, server }),
      account_set_server: (c) => { server = c.args.url ? String(c.args.url) : "https://orvendale.com"; return { ...OUT, server }; },
    });
    act(() => workspace.openSettings("account"));
    const field = (await screen.findByTestId("server-field")) as HTMLInputElement;
    const save = () => screen.getByTestId("server-save") as HTMLButtonElement;
    expect(field.value).toBe("https://orvendale.com");
    expect(save().disabled).toBe(true);
    expect(screen.queryByTestId("server-default")).toBeNull();
    fireEvent.change(field, { target: { value: "http://example.org" } });
    fireEvent.blur(field);
    expect(screen.getByTestId("server-problem").textContent).toBe("Unencrypted http:// is allowed only for localhost. Use https://.");
    expect(save().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "https://orvendale.com/" } });
    expect(save().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "http://localhost:3000/" } });
    fireEvent.click(save());
    await waitFor(() => expect(server).toBe("http://localhost:3000"));
    expect(calls.find((c) => c.cmd === "account_set_server")!.args).toEqual({ url: "http://localhost:3000" });
    fireEvent.click(await screen.findByTestId("server-default"));
    await waitFor(() => expect(server).toBe("https://orvendale.com"));
    expect(calls.filter((c) => c.cmd === "account_set_server").at(-1)!.args).toEqual({ url: "" });
  });
});

describe("service panel tab", () => {
  it("opens in a window of its own, hides under an overlay and comes back after it", async () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
      { left: 0, top: 84, width: 1024, height: 600, right: 1024, bottom: 684, x: 0, y: 84, toJSON: () => ({}) } as DOMRect);
    const { workspace } = await mount({ account_state: () => IN, platform_view_subscribe: () => null,
      platform_view_show: () => ({ mode: "window" }), platform_view_hide: () => null, platform_view_set_bounds: () => null,
      platform_view_back: () => { throw { kind: "other", message: "the Orvendale view is not open" }; } });
    fireEvent.click(await screen.findByTestId("tab-platform"));
    expect(await screen.findByTestId("platform-window-mode")).toBeTruthy();
    const show = calls.find((c) => c.cmd === "platform_view_show")!;
    expect((show.args.bounds as { y: number; height: number }).y).toBe(84);
    const overlay = await import("../src/lib/overlay");
    let release = () => {};
    act(() => { release = overlay.acquireOverlay(); });
    await waitFor(() => expect(calls.some((c) => c.cmd === "platform_view_hide")).toBe(true));
    act(() => release());
    await waitFor(() => expect(calls.filter((c) => c.cmd === "platform_view_show").length).toBe(2), { timeout: 2000 });
    // A control that fails shows an error toast.
    fireEvent.click(screen.getByTestId("platform-back"));
    expect(await screen.findByText("the Orvendale view is not open")).toBeTruthy();
    act(() => workspace.showView("connections"));
    await waitFor(() => expect(calls.filter((c) => c.cmd === "platform_view_hide").length).toBe(2));
  });

  it("a failed show offers Retry and sends nothing more until then", async () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
      { left: 0, top: 84, width: 1024, height: 600, right: 1024, bottom: 684, x: 0, y: 84, toJSON: () => ({}) } as DOMRect);
    let fail = true;
    await mount({ account_state: () => IN, platform_view_subscribe: () => null, platform_view_hide: () => null,
      platform_view_show: () => { if (fail) throw { kind: "other", message: "Orvendale view: no display" }; return { mode: "window" }; } });
    fireEvent.click(await screen.findByTestId("tab-platform"));
    const error = await screen.findByTestId("platform-error");
    expect(error.textContent).toContain("Orvendale view: no display");
    window.dispatchEvent(new Event("resize"));
    await flush();
    expect(calls.filter((c) => c.cmd === "platform_view_show").length).toBe(1);
    fail = false;
    fireEvent.click(screen.getByTestId("platform-retry"));
    expect(await screen.findByTestId("platform-window-mode")).toBeTruthy();
    expect(calls.filter((c) => c.cmd === "platform_view_show").length).toBe(2);
  });
});

describe("sign-in dialog", () => {
  it("a click outside leaves it open and the sign-in running", async () => {
    const { account } = await mount({ account_state: () => OUT, account_login: () => new Promise(() => {}), account_login_cancel: () => null });
    act(() => { void account.signIn(); });
    await screen.findByTestId("signin-dialog");
    const overlay = document.querySelector(".backdrop-blur-\\[2px\\]")!;
    fireEvent.pointerDown(overlay);
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    await flush();
    expect(screen.getByTestId("signin-dialog")).toBeTruthy();
    expect(calls.some((c) => c.cmd === "account_login_cancel")).toBe(false);
  });
});
