import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send } from "./fakeShell";

const RELEASE = { version: "1.3.0", name: "Tessivar 1.3.0", notes: "Faster transfers", publishedAt: "2026-01-01T01:00:00Z" };
const INFO = {
  current: "0.2.0", latest: RELEASE, available: true, checkedAt: 1_700_000_000_000, installKind: "auto", manualReason: null,
};
const ACCOUNT = { signedIn: false, user: null, server: "https://orvendale.example", deviceId: "d", deviceName: "desk" };

async function load() {
  vi.resetModules();
  const update = await import("../src/lib/update");
  const account = await import("../src/lib/account");
  const i18n = await import("../src/i18n/i18n");
  i18n.setLanguagePreference("en");
  return { update, account, i18n };
}

async function mountCard() {
  const mods = await load();
  const { UpdatesCard } = await import("../src/views/settings/UpdatesCard");
  const view = render(<UpdatesCard />);
  return { ...mods, view };
}

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.webkit;
});

describe("update checks", () => {
  it("runs 5 s after start and every 6 hours, and stops with its last user", async () => {
    vi.useFakeTimers();
    fakeShell({ app_check_update: () => INFO });
    const { update } = await load();
    const stopA = update.startUpdateChecker();
    const stopB = update.startUpdateChecker();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(calls.filter((c) => c.cmd === "app_check_update")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.filter((c) => c.cmd === "app_check_update")).toHaveLength(1);
    expect(update.updateStore.get()).toMatchObject({ status: "available", lastCheckedAt: INFO.checkedAt, error: null });
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(calls.filter((c) => c.cmd === "app_check_update")).toHaveLength(2);
    stopA();
    stopA();
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(calls.filter((c) => c.cmd === "app_check_update")).toHaveLength(3);
    stopB();
    await vi.advanceTimersByTimeAsync(3 * 21_600_000);
    expect(calls.filter((c) => c.cmd === "app_check_update")).toHaveLength(3);
  });

  it("joins a check in flight, keeps a known update through a failed background check, shows a manual failure", async () => {
    let answer: () => unknown = () => INFO;
    fakeShell({ app_check_update: () => answer() });
    const { update } = await load();
    await Promise.all([update.checkForUpdates(false), update.checkForUpdates(true)]);
    expect(calls.filter((c) => c.cmd === "app_check_update")).toHaveLength(1);
    answer = () => { throw { kind: "network", message: "network error: no route" }; };
    await update.checkForUpdates(false);
    expect(update.updateStore.get()).toMatchObject({ status: "available", error: null, check: INFO });
    await update.checkForUpdates(true);
    expect(update.updateStore.get()).toMatchObject({ status: "error", error: { kind: "network", message: "network error: no route" } });
    expect(update.checkErrorText(update.updateStore.get().error!)).toBe("no connection to the server — check the internet");
    // The one check a back end refuses as not supported is a plain http server: its address is the cause.
    expect(update.checkErrorText({ kind: "notSupported", message: "updating from a plain http server" }))
      .toBe("the server address uses http — updates are checked only over https");
    expect(update.installErrorText({ kind: "notSupported", message: "" })).toBe("this copy cannot be updated automatically");
    // A plain-text failure is kind other with the text as its message.
    answer = () => { throw "Command app_check_update not found"; };
    await update.checkForUpdates(true);
    expect(update.updateStore.get().error).toEqual({ kind: "other", message: "Command app_check_update not found" });
  });

  it("a check's answer after a server change is dropped; the change resets everything but the install", async () => {
    const held = deferred<unknown>();
    fakeShell({ app_check_update: () => held.promise });
    const { update, account } = await load();
    account.applySnapshot(ACCOUNT, true);
    const check = update.checkForUpdates(true);
    update.updateStore.set({ install: { phase: "downloading", downloaded: 5, total: 10 }, reveal: 3 });
    account.applySnapshot({ ...ACCOUNT, server: "https://other.example" }, true);
    held.resolve(INFO);
    await check;
    expect(update.updateStore.get()).toMatchObject({
      status: "idle", check: null, error: null, lastCheckedAt: null, reveal: 3,
      install: { phase: "downloading", downloaded: 5, total: 10 },
    });
    update.updateStore.set({ install: { phase: "failed", error: { kind: "network", message: "x" } } });
    account.applySnapshot({ ...ACCOUNT, server: "https://third.example" }, true);
    expect(update.updateStore.get().install).toEqual({ phase: "idle" });
  });

  it("a background check waits while an install runs; a successful check clears a failed install", async () => {
    fakeShell({ app_check_update: () => INFO });
    const { update } = await load();
    update.updateStore.set({ install: { phase: "installing" } });
    await update.checkForUpdates(false);
    expect(calls).toHaveLength(0);
    update.updateStore.set({ install: { phase: "failed", error: { kind: "busy", message: "" } } });
    await update.checkForUpdates(false);
    expect(update.updateStore.get().install).toEqual({ phase: "idle" });
  });
});

describe("installing", () => {
  it("follows the progress messages, ignores downloads after installing, and ends restarting or failed", async () => {
    const held = deferred<unknown>();
    fakeShell({ app_install_update: () => held.promise });
    const { update } = await load();
    update.updateStore.set({ check: INFO as never });
    update.installUpdate();
    update.installUpdate();
    expect(update.updateStore.get().install).toEqual({ phase: "downloading", downloaded: 0, total: null });
    await flush();
    expect(calls.filter((c) => c.cmd === "app_install_update")).toHaveLength(1);
    const ch = channelOf(calls[0], "onProgress");
    send(ch, { stage: "downloading", downloaded: 512, total: 2048 });
    expect(update.downloadPercent(update.updateStore.get().install)).toBe(25);
    send(ch, { stage: "downloading", downloaded: -3, total: 0 });
    expect(update.updateStore.get().install).toEqual({ phase: "downloading", downloaded: 0, total: null });
    send(ch, { stage: "installing", downloaded: 0, total: null });
    send(ch, { stage: "downloading", downloaded: 900, total: 2048 });
    expect(update.updateStore.get().install).toEqual({ phase: "installing" });
    held.resolve(null);
    await flush();
    expect(update.updateStore.get().install).toEqual({ phase: "restarting" });
  });

  it("a failure keeps the error for the retry", async () => {
    fakeShell({ app_install_update: () => { throw { kind: "updateSignature", message: "the update signature is invalid: x" }; } });
    const { update } = await load();
    update.updateStore.set({ check: INFO as never });
    update.installUpdate();
    await flush();
    await flush();
    const phase = update.updateStore.get().install;
    expect(phase).toEqual({ phase: "failed", error: { kind: "updateSignature", message: "the update signature is invalid: x" } });
    expect(update.installErrorText((phase as { error: { kind: string; message: string } }).error))
      .toBe("the file signature did not match — nothing was installed");
  });
});

describe("manual ways", () => {
  it("builds the pacman command only for plain addresses and versions", async () => {
    const { update } = await load();
    expect(update.pacmanCommand("https://orvendale.example", "1.3.0")).toBe(
      "curl -fLO 'https://orvendale.example/downloads/desktop/1.3.0/tessivar-linux-x64.pkg.tar.zst' && sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    expect(update.pacmanCommand("http://[::1]:8080", "1.3.0")).toContain("curl -fLO 'http://[::1]:8080/downloads/desktop/1.3.0/");
    expect(update.pacmanCommand("not a url", "1.3.0")).toBe("sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    expect(update.pacmanCommand(null, "1.3.0")).toBe(
      "curl -fLO 'https://orvendale.com/downloads/desktop/1.3.0/tessivar-linux-x64.pkg.tar.zst' && sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    expect(update.pacmanCommand("ftp://orvendale.example", "1.3.0")).toBe("sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    expect(update.pacmanCommand("https://orvendale.example", "1.3.0;rm -rf ~")).toBe("sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    expect(update.pacmanCommand("https://orvendale.example", "1".repeat(65))).toBe("sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    expect(update.downloadPageUrl("https://orvendale.example:8443")).toBe("https://orvendale.example:8443/desktop#download");
    expect(update.downloadPageUrl("garbage")).toBe("https://orvendale.com/desktop#download");
    expect(update.updateWay(null)).toBe("auto");
    expect(update.updateWay({ ...INFO, installKind: "manual", manualReason: "pacman" } as never)).toBe("pacman");
    expect(update.updateWay({ ...INFO, installKind: "manual", manualReason: "unsupported" } as never)).toBe("page");
  });
});

describe("updates card", () => {
  it("shows 'Checking' during a background check while badge and icon keep the previous outcome", async () => {
    const held = deferred<unknown>();
    fakeShell({ app_check_update: () => held.promise });
    const { update } = await mountCard();
    act(() => update.updateStore.set({ status: "upToDate", check: { ...INFO, available: false } as never, lastCheckedAt: Date.now() }));
    expect(screen.getByTestId("update-badge").textContent).toBe("Up to date");
    act(() => { void update.checkForUpdates(false); });
    expect(screen.getByTestId("update-status").textContent).toBe("Checking for updates…");
    expect(screen.getByTestId("update-badge").textContent).toBe("Up to date");
    expect(screen.getByTestId("update-check").getAttribute("aria-busy")).toBe("true");
    expect(screen.getByTestId("update-second-line").textContent).toBe("Last checked: just now");
    await act(async () => { held.resolve(INFO); await flush(); });
    expect(screen.getByTestId("update-status").textContent).toBe("Version 1.3.0 is available");
    expect(screen.getByTestId("update-badge").textContent).toBe("New version");
    expect(screen.getByTestId("update-latest").textContent).toBe("1.3.0 · released 01/01/2026");
  });

  it("downloading without a known size: waiting, then the amount alone with an indeterminate bar", async () => {
    const held = deferred<unknown>();
    fakeShell({ app_install_update: () => held.promise });
    const { update } = await mountCard();
    act(() => update.updateStore.set({ status: "available", check: INFO as never }));
    fireEvent.click(screen.getByTestId("update-install-action"));
    await act(flush);
    expect(screen.getByTestId("update-phase-text").textContent).toBe("Connecting to the server…");
    const ch = channelOf(calls.find((c) => c.cmd === "app_install_update")!, "onProgress");
    act(() => send(ch, { stage: "downloading", downloaded: 1536, total: null }));
    expect(screen.getByTestId("update-phase-text").textContent).toBe("Downloading the update…");
    expect(screen.getByTestId("update-amount").textContent).toBe("1.5 KB");
    expect(screen.getByTestId("update-progress").getAttribute("aria-valuenow")).toBeNull();
    act(() => send(ch, { stage: "downloading", downloaded: 1048576, total: 4194304 }));
    expect(screen.getByTestId("update-amount").textContent).toBe("1.0 MB of 4.0 MB · 25%");
    expect(screen.getByTestId("update-progress").getAttribute("aria-valuenow")).toBe("25");
    act(() => send(ch, { stage: "installing", downloaded: 0, total: null }));
    act(() => send(ch, { stage: "downloading", downloaded: 2, total: 4 }));
    expect(screen.getByTestId("update-phase-text").textContent).toBe("Installing…");
    expect(screen.queryByTestId("update-amount")).toBeNull();
    await act(async () => { held.resolve(null); await flush(); });
    expect(screen.getByTestId("update-phase-text").textContent).toBe("Restarting…");
  });

  it("asks before restarting while terminals are open and shows a failure with retry", async () => {
    fakeShell({ app_install_update: () => { throw { kind: "busy", message: "still installing an update" }; } });
    const { update } = await mountCard();
    const workspace = await import("../src/lib/workspace");
    act(() => {
      workspace.workspaceStore.set({ terminals: [{ key: "a" }, { key: "b" }] as never });
      update.updateStore.set({ status: "available", check: INFO as never });
    });
    fireEvent.click(screen.getByTestId("update-install-action"));
    const dialog = await screen.findByTestId("update-confirm");
    expect(dialog.textContent).toContain("Tessivar restarts to install version 1.3.0.");
    expect(dialog.textContent).toContain("2 terminals close");
    expect(calls.some((c) => c.cmd === "app_install_update")).toBe(false);
    fireEvent.click(screen.getByTestId("update-confirm-action"));
    await waitFor(() => expect(screen.getByTestId("update-install-failed").textContent)
      .toContain("Could not install the update: an update is already being installed"));
    expect(screen.getByTestId("update-install-failed").textContent).toContain("still installing an update");
  });

  it("offers the pacman command, the downloads page, and notes only when they hold text", async () => {
    fakeShell({ app_open_url: () => { throw { kind: "invalidName", message: "this link cannot be opened from the app" }; } });
    const { update, account } = await mountCard();
    act(() => {
      account.applySnapshot(ACCOUNT, true);
      update.updateStore.set({ status: "available", check: { ...INFO, installKind: "manual", manualReason: "pacman" } as never });
    });
    expect(screen.getByTestId("update-pacman-command").textContent).toBe(
      "curl -fLO 'https://orvendale.example/downloads/desktop/1.3.0/tessivar-linux-x64.pkg.tar.zst' && sudo pacman -U tessivar-linux-x64.pkg.tar.zst");
    fireEvent.click(screen.getByTestId("update-notes-toggle"));
    expect(screen.getByTestId("update-notes").textContent).toBe("Faster transfers");
    act(() => update.updateStore.set({
      check: { ...INFO, installKind: "manual", manualReason: "unsupported", latest: { ...RELEASE, version: "1.2.0", notes: " \r\n\t " } } as never,
    }));
    expect(screen.queryByTestId("update-notes-toggle")).toBeNull();
    fireEvent.click(screen.getByTestId("update-open-page"));
    await waitFor(() => expect(calls.find((c) => c.cmd === "app_open_url")?.args).toEqual({ url: "https://orvendale.example/desktop#download" }));
    const toasts = await import("../src/lib/toasts");
    await waitFor(() => expect(toasts.toastStore.get().toasts.at(-1)).toMatchObject({
      tone: "error", text: "Could not open the download page", detail: "this link cannot be opened from the app",
    }));
  });

  it("a raised reveal scrolls the card into view, focuses the way to update and outlines it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fakeShell({});
    const { update } = await mountCard();
    act(() => update.updateStore.set({ status: "available", check: INFO as never }));
    act(() => update.updateStore.set((s) => ({ reveal: s.reveal + 1 })));
    expect(document.activeElement).toBe(screen.getByTestId("update-install-action"));
    expect(screen.getByTestId("updates-body").className).toContain("ring-2");
    act(() => { vi.advanceTimersByTime(1_600); });
    expect(screen.getByTestId("updates-body").className).not.toContain("ring-2");
  });
});
