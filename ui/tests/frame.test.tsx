import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Call = { cmd: string; args: Record<string, unknown> };
type Answer = (call: Call) => unknown;

let calls: Call[] = [];

function fakeShell(answers: Record<string, Answer>) {
  calls = [];
  window.webkit = {
    messageHandlers: {
      tessivar: {
        postMessage: async (call: unknown) => {
          const c = call as Call;
          calls.push(c);
          const answer = answers[c.cmd];
          if (!answer) return { ok: false, error: `Command ${c.cmd} not found` };
          try {
            return { ok: true, value: answer(c) };
          } catch (error) {
            return { ok: false, error };
          }
        },
      },
    },
  };
}

const INFO = {
  name: "Tessivar", version: "0.2.0", commit: "0123456789abcdef0123456789abcdef01234567", commitShort: "0123456789ab",
  dirty: false, buildDate: "2026-03-05", os: "linux", arch: "x86_64",
};

async function mountApp() {
  vi.resetModules();
  const { App } = await import("../src/App");
  const workspace = await import("../src/lib/workspace");
  const i18n = await import("../src/i18n/i18n");
  const view = render(<App />);
  return { ...view, workspace, i18n };
}

function openMenu() {
  fireEvent.keyDown(screen.getByTestId("settings-menu"), { key: "Enter" });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("window frame", () => {
  it("boots, tells the back end the language and shows the build's system from get_app_info", async () => {
    fakeShell({ get_app_info: () => INFO, app_set_locale: () => null });
    await mountApp();
    expect(await screen.findByTestId("app-info-version")).toHaveProperty("textContent", "v0.2.0");
    expect(screen.getByTestId("app-info-system").textContent).toBe("Linux · x64");
    expect(calls.filter((c) => c.cmd === "app_set_locale").map((c) => c.args)).toEqual([{ locale: "en" }]);
  });

  it("about dialog shows the reported version, the commit and the build date as a long date", async () => {
    fakeShell({ get_app_info: () => INFO, app_set_locale: () => null });
    await mountApp();
    openMenu();
    fireEvent.click(await screen.findByTestId("menu-about"));
    const dialog = await screen.findByTestId("about-dialog");
    await waitFor(() => expect(within(dialog).getByTestId("about-version").textContent).toBe("0.2.0"));
    expect(within(dialog).getByText("0123456789ab")).toBeTruthy();
    expect(within(dialog).getByText("March 5, 2026")).toBeTruthy();
    expect(within(dialog).getByLabelText("Copy commit")).toBeTruthy();
    expect(calls.filter((c) => c.cmd === "get_app_info")).toHaveLength(1);
  });

  it.each([
    ["a six-digit commit and an impossible date", { commit: "abcdef", buildDate: "2026-02-30" }, "2026-02-30"],
    ["a commit with a non-hex character", { commit: "0123456789abcdeg", buildDate: "" }, "unknown"],
  ])("about dialog with %s shows unknown and no commit buttons", async (_name, patch, dateText) => {
    fakeShell({ get_app_info: () => ({ ...INFO, ...patch }), app_set_locale: () => null });
    await mountApp();
    openMenu();
    fireEvent.click(await screen.findByTestId("menu-about"));
    const dialog = await screen.findByTestId("about-dialog");
    await waitFor(() => expect(within(dialog).getByTestId("about-version").textContent).toBe("0.2.0"));
    expect(within(dialog).queryByLabelText("Copy commit")).toBeNull();
    expect(within(dialog).getAllByText("unknown").length).toBeGreaterThan(0);
    expect(within(dialog).getAllByText(dateText).length).toBeGreaterThan(0);
  });

  it("a refused link shows the link-failed toast with the back end's message", async () => {
    fakeShell({
      get_app_info: () => INFO, app_set_locale: () => null,
      app_open_url: () => { throw { kind: "invalidName", message: "this link cannot be opened from the app" }; },
    });
    await mountApp();
    openMenu();
    fireEvent.click(await screen.findByTestId("menu-about"));
    fireEvent.click(await screen.findByTestId("about-site"));
    const toast = await screen.findByTestId("toast");
    expect(within(toast).getByTestId("toast-text").textContent).toBe("Could not open the link");
    expect(within(toast).getByTestId("toast-detail").textContent).toBe("this link cannot be opened from the app");
  });

  it("closing the about dialog gives the keyboard back to the settings menu button", async () => {
    fakeShell({ get_app_info: () => INFO, app_set_locale: () => null });
    await mountApp();
    openMenu();
    fireEvent.click(await screen.findByTestId("menu-about"));
    const dialog = await screen.findByTestId("about-dialog");
    fireEvent.click(within(dialog).getByTestId("about-close"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("settings-menu")));
  });

  it("about dialog without the back end's answer shows unknown values", async () => {
    fakeShell({ app_set_locale: () => null });
    await mountApp();
    openMenu();
    fireEvent.click(await screen.findByTestId("menu-about"));
    const dialog = await screen.findByTestId("about-dialog");
    await waitFor(() => expect(within(dialog).getByTestId("about-version").textContent).toBe("unknown"));
  });

  it("tabs: only the selected tab is focusable, the settings page leaves Connections focusable, arrows wrap and activate", async () => {
    fakeShell({ get_app_info: () => INFO, app_set_locale: () => null });
    const { workspace } = await mountApp();
    act(() => workspace.openSettings());
    const connections = screen.getByTestId("tab-connections");
    const sftp = screen.getByTestId("tab-sftp");
    expect(connections.getAttribute("aria-selected")).toBe("false");
    expect(connections.tabIndex).toBe(0);
    expect(sftp.tabIndex).toBe(-1);
    connections.focus();
    fireEvent.keyDown(connections, { key: "End" });
    expect(workspace.workspaceStore.get().view).toBe("sftp");
    expect(document.activeElement).toBe(sftp);
    fireEvent.keyDown(sftp, { key: "ArrowRight" });
    expect(workspace.workspaceStore.get().view).toBe("connections");
    expect(screen.getByTestId("tab-connections").getAttribute("aria-selected")).toBe("true");
  });

  it("the theme button cycles the theme and names the current one", async () => {
    fakeShell({ app_set_locale: () => null });
    await mountApp();
    const button = screen.getByTestId("theme-button");
    expect(button.getAttribute("aria-label")).toBe("Theme: system");
    fireEvent.click(button);
    expect(screen.getByTestId("theme-button").getAttribute("aria-label")).toBe("Theme: light");
    expect(localStorage.getItem("ovd-desktop:theme")).toBe("light");
  });
});

describe("settings page", () => {
  async function openAppearance(answers: Record<string, Answer>) {
    fakeShell({ get_app_info: () => INFO, app_set_locale: () => null, ...answers });
    const app = await mountApp();
    openMenu();
    fireEvent.click(await screen.findByTestId("menu-settings"));
    await screen.findByTestId("settings-section-appearance");
    return app;
  }

  it("switching the language redraws the texts and sends the language to the back end", async () => {
    await openAppearance({ app_settings_get: () => ({ locale: "system", notifications: { system: true }, updatedAt: 0 }) });
    expect(screen.getByTestId("tab-connections").textContent).toBe("Connections");
    fireEvent.click(screen.getByTestId("language-ru"));
    expect(screen.getByTestId("tab-connections").textContent).toBe("Подключения");
    expect(screen.getByTestId("language-current").textContent).toBe("Русский");
    expect(document.documentElement.lang).toBe("ru");
    expect(localStorage.getItem("tessivar:locale")).toBe("ru");
    expect(calls.filter((c) => c.cmd === "app_set_locale").map((c) => c.args.locale)).toEqual(["en", "ru"]);
  });

  it("an unknown section shows appearance", async () => {
    const { workspace } = await openAppearance({ app_settings_get: () => ({ locale: "system", notifications: { system: true }, updatedAt: 0 }) });
    act(() => workspace.workspaceStore.set({ settingsSection: "nonsense" }));
    expect(screen.getByTestId("settings-nav-appearance").getAttribute("aria-current")).toBe("page");
  });

  it("toggling notifications keeps the file's locale", async () => {
    let file = { locale: "ru", notifications: { system: true }, updatedAt: 1 };
    await openAppearance({
      app_settings_get: () => file,
      app_settings_set: (c) => {
        const s = c.args.settings as typeof file;
        file = { locale: s.locale, notifications: s.notifications, updatedAt: 2 };
        return file;
      },
    });
    const toggle = screen.getByTestId("notifications-switch");
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    await waitFor(() => expect(calls.some((c) => c.cmd === "app_settings_set")).toBe(true));
    expect(calls.find((c) => c.cmd === "app_settings_set")!.args).toEqual({ settings: { locale: "ru", notifications: { system: false } } });
    await waitFor(() => expect(screen.getByTestId("notifications-switch").getAttribute("aria-checked")).toBe("false"));
  });

  it("a failed save returns the switch and shows the inline error", async () => {
    await openAppearance({
      app_settings_get: () => ({ locale: "en", notifications: { system: true }, updatedAt: 1 }),
      app_settings_set: () => { throw { kind: "permissionDenied", message: "app-settings.json: denied" }; },
    });
    const toggle = screen.getByTestId("notifications-switch");
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    expect((await screen.findByTestId("notifications-error")).textContent).toContain("could not be read or saved");
    expect(screen.getByTestId("notifications-switch").getAttribute("aria-checked")).toBe("true");
  });
});

describe("appearance choices by keyboard", () => {
  it("Right on slate chooses blue, Left on light chooses system, and the new choice takes the focus", async () => {
    fakeShell({ app_set_locale: () => null, app_settings_get: () => ({ locale: "system", notifications: { system: true }, updatedAt: 0 }) });
    const { workspace } = await mountApp();
    act(() => workspace.openSettings("appearance"));
    const theme = await import("../src/lib/theme");
    act(() => theme.setAccent("slate"));
    fireEvent.keyDown(await screen.findByTestId("accent-slate"), { key: "ArrowRight" });
    expect(theme.themeStore.get().accent).toBe("blue");
    expect(localStorage.getItem("ovd-desktop:accent")).toBe("blue");
    act(() => theme.setThemePreference("light"));
    fireEvent.keyDown(screen.getByTestId("theme-light"), { key: "ArrowLeft" });
    expect(theme.themeStore.get().preference).toBe("system");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("theme-system")));
  });
});

describe("terminal tabs", () => {
  it("are labelled by alias with numbers for shared aliases and select the active terminal", async () => {
    fakeShell({ app_set_locale: () => null });
    const { workspace } = await mountApp();
    act(() => workspace.workspaceStore.set({
      terminals: [
        { key: "a", alias: "web", sessionId: 0 },
        { key: "b", alias: "db", sessionId: 0 },
        { key: "c", alias: "web", sessionId: 1 },
      ],
    }));
    expect(["a", "b", "c"].map((k) => screen.getByTestId(`tab-terminal-${k}`).textContent)).toEqual(["web (1)", "db", "web (2)"]);
    fireEvent.click(screen.getByTestId("tab-terminal-c"));
    expect(workspace.workspaceStore.get()).toMatchObject({ view: "terminal", activeTerminal: "c" });
    expect(screen.getByTestId("tab-terminal-c").getAttribute("aria-selected")).toBe("true");
    expect(screen.getByTestId("tab-connections").tabIndex).toBe(-1);
    fireEvent.keyDown(screen.getByTestId("tab-terminal-c"), { key: "Home" });
    expect(workspace.workspaceStore.get().view).toBe("connections");
  });

  it("close by their close button and by a middle click, and show the host's OS mark in the host's colour", async () => {
    fakeShell({
      app_set_locale: () => null,
      hosts_meta_get: () => ({ hosts: { db: { os: "debian", color: "#46a758" } }, groups: [], updatedAt: 0 }),
    });
    const { workspace } = await mountApp();
    const meta = await import("../src/lib/hostsMeta");
    await act(() => meta.loadHostsMeta());
    act(() => workspace.workspaceStore.set({
      view: "terminal",
      activeTerminal: "b",
      terminals: [
        { key: "a", alias: "web", sessionId: 0 },
        { key: "b", alias: "ubuntu-2", sessionId: 0 },
        { key: "c", alias: "web", sessionId: 1 },
        { key: "d", alias: "db", sessionId: 2 },
      ],
    }));
    const tile = (key: string) => screen.getByTestId(`tab-terminal-${key}`).firstElementChild as HTMLElement;
    // The guess from the alias with its OS colour; the metadata's OS and colour where set; no OS: the server icon.
    const look = (key: string) => [tile(key).textContent, tile(key).style.background.toLowerCase()];
    expect(look("b")).toEqual(["Ub", "#e95420"]);
    expect(look("d")).toEqual(["De", "#46a758"]);
    expect(tile("a").querySelector("svg")).not.toBeNull();

    const close = screen.getByTestId("tab-close-b");
    expect(close.getAttribute("aria-label")).toBe("Close ubuntu-2");
    fireEvent.click(close);
    // The tab to the right takes the closed active tab's place.
    expect(workspace.workspaceStore.get()).toMatchObject({ activeTerminal: "c", view: "terminal" });

    const item = screen.getByTestId("tab-item-a");
    fireEvent.mouseDown(item, { button: 1 });
    fireEvent.mouseUp(item, { button: 1 });
    expect(workspace.workspaceStore.get().terminals.map((x) => x.key)).toEqual(["c", "d"]);
    expect(screen.getByTestId("tab-terminal-c").textContent).toBe("web");
    // A left button or a middle button released elsewhere closes nothing.
    fireEvent.mouseDown(screen.getByTestId("tab-item-d"), { button: 0 });
    fireEvent.mouseUp(screen.getByTestId("tab-item-d"), { button: 0 });
    fireEvent.mouseUp(screen.getByTestId("tab-item-d"), { button: 1 });
    expect(workspace.workspaceStore.get().terminals).toHaveLength(2);
  });
});

describe("connections page", () => {
  it.each([
    ['"wt"', "hosts"],
    ['"settings"', "hosts"],
    ["7", "hosts"],
    ["{oops", "hosts"],
    ['"logs"', "logs"],
    ['"config"', "hosts"],
  ])("a stored page %s shows %s", async (stored, shown) => {
    localStorage.setItem("connections.page", stored);
    fakeShell({ app_set_locale: () => null });
    await mountApp();
    expect(screen.getByTestId(`connections-page-${shown}`)).toBeTruthy();
    expect(screen.queryByTestId("nav-wt")).toBeNull();
    expect(localStorage.getItem("connections.page")).toBe(stored);
  });

  it("remembers the chosen page as JSON text", async () => {
    fakeShell({ app_set_locale: () => null });
    await mountApp();
    fireEvent.click(screen.getByTestId("nav-keychain"));
    expect(localStorage.getItem("connections.page")).toBe('"keychain"');
    expect(screen.getByTestId("nav-keychain").getAttribute("aria-current")).toBe("page");
  });
});

describe("update indicator", () => {
  it("is hidden without an update, shows the version, a 25 % gauge, a spinner for an unknown total, and reveals the about section", async () => {
    fakeShell({ app_set_locale: () => null, app_settings_get: () => ({ locale: "system", notifications: { system: true }, updatedAt: 0 }) });
    const { workspace } = await mountApp();
    const update = await import("../src/lib/update");
    expect(screen.queryByTestId("update-indicator")).toBeNull();
    const latest = { version: "0.3.0", name: "", notes: "", publishedAt: null };
    const check = { current: "0.2.0", latest, available: true, checkedAt: 1, installKind: "auto" as const, manualReason: null };
    act(() => update.updateStore.set({ check }));
    expect(screen.getByTestId("update-indicator").getAttribute("aria-label")).toBe("Update 0.3.0 available");
    fireEvent.click(screen.getByTestId("update-indicator"));
    expect(workspace.workspaceStore.get()).toMatchObject({ view: "settings", settingsSection: "about" });
    expect(update.updateStore.get().reveal).toBe(1);
    act(() => update.updateStore.set({ install: { phase: "downloading", downloaded: 512, total: 2048 } }));
    const busy = screen.getByTestId("update-indicator");
    expect(busy.getAttribute("aria-label")).toBe("Downloading update 0.3.0: 25%");
    expect(busy.getAttribute("aria-busy")).toBe("true");
    fireEvent.click(busy);
    expect(update.updateStore.get().reveal).toBe(1);
    act(() => update.updateStore.set({ install: { phase: "downloading", downloaded: 512, total: null } }));
    expect(screen.getByTestId("update-indicator").getAttribute("aria-label")).toBe("Installing update 0.3.0…");
    expect(screen.getByTestId("update-indicator").querySelector(".animate-spin")).not.toBeNull();
  });
});

describe("about section", () => {
  it("shows the installation lines from the account state and the app information", async () => {
    fakeShell({
      get_app_info: () => INFO, app_set_locale: () => null,
      account_state: () => ({ signedIn: false, user: null, server: "https://orvendale.com", deviceId: "5b0c…", deviceName: "desk" }),
    });
    const { workspace } = await mountApp();
    act(() => workspace.openSettings("about"));
    const section = await screen.findByTestId("settings-section-about");
    expect(await within(section).findByText("https://orvendale.com")).toBeTruthy();
    expect(within(section).getByText("desk")).toBeTruthy();
    await waitFor(() => expect(within(section).getByTestId("about-version").textContent).toBe("0.2.0"));
  });
});
