// The Windows Terminal page, shown in an interface told it runs on Windows (its user agent);
// on Linux it does not exist.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, fakeShell, flush, HOSTS, type Call } from "./fakeShell";
import enCompact from "emojibase-data/en/compact.json";
import ruCompact from "emojibase-data/ru/compact.json";

const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

function userAgent(ua: string) {
  Object.defineProperty(window.navigator, "userAgent", { value: ua, configurable: true });
}

const SCHEME = (name: string, source: string, background = "#0C0C0C") => ({
  name, source, background, foreground: "#CCCCCC", cursorColor: "#FFFFFF", selectionBackground: "#FFFFFF",
  black: "#000000", red: "#C50F1F", green: "#13A10E", yellow: "#C19C00", blue: "#0037DA", purple: "#881798",
  cyan: "#3A96DD", white: "#CCCCCC", brightBlack: "#767676", brightRed: "#E74856", brightGreen: "#16C60C",
  brightYellow: "#F9F1A5", brightBlue: "#3B78FF", brightPurple: "#B4009E", brightCyan: "#61D6D6", brightWhite: "#F2F2F2",
});

const PROFILE = (id: string, extra: object = {}) => ({
  id, name: id, kind: "ssh", host: "web", commandline: null, startingDirectory: null, icon: "🚀", colorScheme: "Campbell",
  tabColor: null, fontFace: null, fontSize: null, guid: `{${id}}`, command: "ssh.exe web", ...extra,
});

function state(extra: object = {}) {
  return {
    supported: true,
    installs: [{ kind: "stable", label: "Windows Terminal", settingsPath: "C:\\x\\settings.json", hasSettings: true }],
    fragmentPath: "C:\\Users\\me\\AppData\\Local\\Microsoft\\Windows Terminal\\Fragments\\Tessivar\\tessivar.json",
    wtPath: "C:\\Users\\me\\AppData\\Local\\Microsoft\\WindowsApps\\wt.exe",
    sshPath: "C:\\Windows\\System32\\OpenSSH\\ssh.exe",
    profiles: [PROFILE("p1")],
    schemes: [SCHEME("Tessivar Dark", "ovd", "#09090B"), SCHEME("Campbell", "builtin"), SCHEME("Night Owl", "user", "#011627")],
    warnings: [],
    ...extra,
  };
}

async function mount(answers: Record<string, (c: Call) => unknown>, page: string | null = "wt") {
  fakeShell({
    get_app_info: () => ({ name: "Tessivar", version: "0.2.0", commit: "unknown", commitShort: "unknown", dirty: false, buildDate: "2026-03-05", os: "windows", arch: "x86_64" }),
    app_set_locale: () => null, hosts_meta_get: () => ({ hosts: {}, groups: [], updatedAt: 0 }),
    terminal_settings_get: () => { throw { kind: "other", message: "none" }; }, ssh_hosts: () => HOSTS,
    account_state: () => ({ signedIn: false, user: null, server: "https://orvendale.com", deviceId: "d", deviceName: "pc" }),
    ...answers,
  });
  if (page) localStorage.setItem("connections.page", JSON.stringify(page));
  vi.resetModules();
  const { App } = await import("../src/App");
  render(<App />);
}

const wtCalls = (cmd: string) => calls.filter((c) => c.cmd === cmd);

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
  userAgent(WINDOWS_UA);
});
afterEach(() => {
  cleanup();
  delete window.webkit;
  userAgent(LINUX_UA);
});

describe("where the page exists", () => {
  it("on Linux there is no page, no navigation entry, and wt_state is never called", async () => {
    userAgent(LINUX_UA);
    await mount({ wt_state: () => state() });
    await screen.findByTestId("connections-page-hosts");
    expect(screen.queryByTestId("nav-wt")).toBeNull();
    expect(screen.queryByTestId("wt-page")).toBeNull();
    await flush();
    expect(wtCalls("wt_state")).toHaveLength(0);
  });

  it("on Windows the page loads the state once and shows installs, the fragment, warnings and the restart hint", async () => {
    await mount({ wt_state: () => state({ warnings: ["C:\\x\\settings.json: skipped 1 color scheme(s) with missing or invalid colors"] }) });
    const page = await screen.findByTestId("wt-page");
    await waitFor(() => expect(within(page).getByTestId("wt-status").textContent).toContain("· C:\\Users"));
    expect(within(page).getByTestId("wt-status").textContent).toMatch(/^Windows Terminal/);
    expect(wtCalls("wt_state")).toHaveLength(1);
    expect(screen.getByTestId("wt-warnings").textContent).toContain("skipped 1 color scheme(s)");
    fireEvent.click(screen.getByTestId("wt-restart-hint-hide"));
    expect(screen.queryByTestId("wt-restart-hint")).toBeNull();
    expect(localStorage.getItem("wt.restartHintHidden")).toBe("true");
    fireEvent.click(screen.getByTestId("wt-reload"));
    await waitFor(() => expect(wtCalls("wt_state")).toHaveLength(2));
  });

  it("without Windows Terminal every Open is disabled and the status says so", async () => {
    await mount({ wt_state: () => state({ wtPath: null, installs: [], profiles: [PROFILE("a"), PROFILE("b")] }) });
    await waitFor(() => expect(screen.getByTestId("wt-status").textContent).toContain("Windows Terminal not found"));
    for (const b of screen.getAllByTestId("wt-card-open")) expect((b as HTMLButtonElement).disabled).toBe(true);
  });

  it("a failed load shows the error with Retry", async () => {
    let fail = true;
    await mount({ wt_state: () => { if (fail) throw { kind: "other", message: "C:\\x\\wt-profiles.json: bad" }; return state(); } });
    const error = await screen.findByTestId("wt-error");
    expect(error.textContent).toContain("The operation failed. C:\\x\\wt-profiles.json: bad");
    fail = false;
    fireEvent.click(within(error).getByText("Retry"));
    await screen.findByTestId("wt-list");
  });
});

describe("profiles", () => {
  it("the empty page offers the hosts without a profile", async () => {
    await mount({ wt_state: () => state({ profiles: [] }) });
    await screen.findByTestId("wt-empty");
    await waitFor(() => expect(screen.getByTestId("wt-for-host-web")).toBeTruthy());
    expect(screen.getByTestId("wt-for-host-db")).toBeTruthy();
  });

  it("a card warns about a host gone from ~/.ssh/config and shows an Open failure on the card", async () => {
    await mount({
      wt_state: () => state({ profiles: [PROFILE("gone", { host: "oldhost", command: "ssh.exe oldhost" })] }),
      wt_open: () => { throw { kind: "notSupported", message: "Windows Terminal is not supported yet" }; },
    });
    await waitFor(() => expect(screen.getByTestId("wt-card-missing-host").textContent).toBe(" Host oldhost is not in ~/.ssh/config"));
    fireEvent.click(screen.getByTestId("wt-card-open"));
    await waitFor(() => expect(screen.getByTestId("wt-card-error").textContent).toContain("Windows Terminal is not supported yet"));
    expect(wtCalls("wt_open")[0].args).toEqual({ id: "gone" });
  });

  it("deleting asks first; a failure stays in the dialog, success closes it with the new state", async () => {
    let fail = true;
    await mount({
      wt_state: () => state(),
      wt_profile_delete: () => { if (fail) throw { kind: "io", message: "C:\\x: denied" }; return state({ profiles: [] }); },
    });
    fireEvent.keyDown(await screen.findByTestId("wt-card-more"), { key: "Enter" });
    fireEvent.click(await screen.findByTestId("wt-card-delete"));
    const dialog = await screen.findByTestId("wt-delete-dialog");
    expect(dialog.textContent).toContain("Delete profile “p1”?");
    fireEvent.click(within(dialog).getByTestId("wt-delete-confirm"));
    await waitFor(() => expect(screen.getByTestId("wt-delete-error").textContent).toContain("C:\\x: denied"));
    fail = false;
    fireEvent.click(screen.getByTestId("wt-delete-confirm"));
    await waitFor(() => expect(screen.queryByTestId("wt-delete-dialog")).toBeNull());
    expect(screen.getByTestId("wt-empty")).toBeTruthy();
  });
});

describe("profile editor", () => {
  it("a new SSH profile takes the first host; another host renames it until a name is typed", async () => {
    await mount({ wt_state: () => state({ profiles: [] }) });
    fireEvent.click(await screen.findByTestId("wt-create"));
    const editor = await screen.findByTestId("wt-editor");
    const name = within(editor).getByTestId("wt-name") as HTMLInputElement;
    const host = within(editor).getByTestId("wt-host") as HTMLSelectElement;
    expect(host.value).toBe("web");
    expect(name.value).toBe("web");
    expect([...host.options].map((o) => o.textContent)).toEqual(["web — deploy@10.0.0.5:2222", "db — db.internal"]);
    fireEvent.change(host, { target: { value: "db" } });
    expect(name.value).toBe("db");
    fireEvent.change(name, { target: { value: "Database" } });
    fireEvent.change(host, { target: { value: "web" } });
    expect(name.value).toBe("Database");
  });

  it("the WSL preset names an untouched command profile; rules show after the first attempt", async () => {
    await mount({ wt_state: () => state({ profiles: [] }) });
    fireEvent.click(await screen.findByTestId("wt-create"));
    const editor = await screen.findByTestId("wt-editor");
    fireEvent.click(within(editor).getByTestId("wt-kind-command"));
    fireEvent.click(within(editor).getByTestId("wt-preset-WSL"));
    expect((within(editor).getByTestId("wt-name") as HTMLInputElement).value).toBe("WSL");
    expect((within(editor).getByTestId("wt-command") as HTMLInputElement).value).toBe("wsl.exe ~");
    fireEvent.change(within(editor).getByTestId("wt-name"), { target: { value: " ".repeat(64) } });
    expect(within(editor).queryByText("Enter a name — the profile is called this in the Windows Terminal menu.")).toBeNull();
    fireEvent.change(within(editor).getByTestId("wt-size"), { target: { value: "3" } });
    expect(within(editor).getByText("The size is a number from 4 to 72.")).toBeTruthy();
    fireEvent.click(screen.getByTestId("wt-editor-save"));
    expect(within(editor).getByText("Enter a name — the profile is called this in the Windows Terminal menu.")).toBeTruthy();
    expect((screen.getByTestId("wt-editor-save") as HTMLButtonElement).disabled).toBe(true);
    expect(wtCalls("wt_profile_save")).toHaveLength(0);
  });

  it("saves what the form holds; a refusal keeps the editor open with the back end's text", async () => {
    let answer: () => unknown = () => { throw { kind: "invalidName", message: "invalid name: icon must be an emoji" }; };
    await mount({ wt_state: () => state({ profiles: [] }), wt_profile_save: () => answer() });
    fireEvent.click(await screen.findByTestId("wt-create"));
    const editor = await screen.findByTestId("wt-editor");
    fireEvent.click(within(editor).getByTestId("wt-kind-command"));
    fireEvent.change(within(editor).getByTestId("wt-command"), { target: { value: "  cmd.exe /k\r\n echo  " } });
    fireEvent.change(within(editor).getByTestId("wt-start-dir"), { target: { value: "   " } });
    fireEvent.change(within(editor).getByTestId("wt-name"), { target: { value: "  Build box " } });
    fireEvent.change(within(editor).getByTestId("wt-font"), { target: { value: 'Cascadia "Code"' } });
    fireEvent.change(within(editor).getByTestId("wt-size"), { target: { value: "12,5" } });
    fireEvent.click(within(editor).getByTestId("wt-tab-teal"));
    fireEvent.click(screen.getByTestId("wt-editor-save"));
    await waitFor(() => expect(screen.getByTestId("wt-editor-error").textContent).toBe("Invalid name. invalid name: icon must be an emoji"));
    expect(wtCalls("wt_profile_save")[0].args.profile).toEqual({
      id: null, name: "Build box", kind: "command", host: null, commandline: "cmd.exe /k echo", startingDirectory: null,
      icon: "🖥", colorScheme: "Tessivar Dark", tabColor: "#12A594", fontFace: "Cascadia Code", fontSize: 12.5,
    });
    answer = () => state();
    fireEvent.click(screen.getByTestId("wt-editor-save"));
    await waitFor(() => expect(screen.queryByTestId("wt-editor")).toBeNull());
    expect(screen.getByTestId("wt-list")).toBeTruthy();
  });

  it("an empty size sends null; a stored custom tab colour shows on the custom swatch", async () => {
    await mount({ wt_state: () => state({ profiles: [PROFILE("p1", { tabColor: "#123456", fontSize: 14 })] }), wt_profile_save: () => state() });
    fireEvent.click(await screen.findByTestId("wt-card-edit"));
    const editor = await screen.findByTestId("wt-editor");
    expect(within(editor).getByTestId("wt-tab-custom").getAttribute("title")).toBe("Custom color #123456");
    expect(within(editor).getByTestId("wt-tab-custom").getAttribute("aria-checked")).toBe("true");
    fireEvent.change(within(editor).getByTestId("wt-size"), { target: { value: "" } });
    fireEvent.change(within(editor).getByTestId("wt-tab-custom-input"), { target: { value: "#a0b1c2" } });
    fireEvent.click(screen.getByTestId("wt-editor-save"));
    await waitFor(() => expect(wtCalls("wt_profile_save")).toHaveLength(1));
    expect(wtCalls("wt_profile_save")[0].args.profile).toMatchObject({ id: "p1", fontSize: null, tabColor: "#A0B1C2", host: "web" });
  });

  it("an editor for a host that left ~/.ssh/config says so and keeps the value", async () => {
    await mount({ wt_state: () => state({ profiles: [PROFILE("gone", { host: "oldhost" })], sshPath: null }) });
    fireEvent.click(await screen.findByTestId("wt-card-edit"));
    const editor = await screen.findByTestId("wt-editor");
    await waitFor(() => expect(within(editor).getByTestId("wt-host-hint").textContent)
      .toBe("Host oldhost is no longer in ~/.ssh/config — ssh.exe won't find it."));
    expect((within(editor).getByTestId("wt-host") as HTMLSelectElement).options[0].textContent).toBe("oldhost");
    expect(within(editor).getByTestId("wt-no-openssh")).toBeTruthy();
  });
});

describe("emoji", () => {
  it("keeps the emoji Windows Terminal shows and searches labels and tags of both languages", async () => {
    const emoji = await import("../src/lib/emoji");
    const list = emoji.buildEmojiList(enCompact as never, ruCompact as never);
    expect(list).toHaveLength(1391);
    expect(list.every((e) => e.group !== 2 && emoji.isSingleEmoji(e.value))).toBe(true);
    const values = (q: string) => emoji.searchEmoji(list, q).map((e) => e.value);
    expect(values("rocket")).toContain("🚀");
    expect(values("ракета")).toContain("🚀");
    expect(values("red heart")).toContain("❤");
    expect(values("red heart")).not.toContain("🚀");
    expect(values("🚀\uFE0F")).toEqual(["🚀"]);
    expect(emoji.ownEmoji("🚀\uFE0F", emoji.searchEmoji(list, "🚀\uFE0F"))).toBeNull();
    expect(emoji.ownEmoji("🇩🇪", emoji.searchEmoji(list, "🇩🇪"))).toEqual({ value: "🇩🇪", single: false });
    expect(emoji.ownEmoji("cat", [])).toBeNull();
    const sections = emoji.emojiSections(list, ["🦀"], "");
    expect(sections.map((s) => s.id)).toEqual(["recent", "suggested", "g0", "g1", "g3", "g4", "g5", "g6", "g7", "g8", "g9"]);
    expect(sections[1].entries).toHaveLength(28);
    let recent: string[] = [];
    for (let i = 0; i < 19; i++) recent = emoji.withRecent(recent, String(i));
    expect(recent).toHaveLength(18);
    expect(recent[0]).toBe("18");
    expect(recent).not.toContain("0");
    expect(emoji.withRecent(["a", "b", "c"], "c")).toEqual(["c", "a", "b"]);
  });

  it("the picker opens with the search focused, picks with Enter and remembers the pick", async () => {
    await mount({ wt_state: () => state({ profiles: [] }) });
    fireEvent.click(await screen.findByTestId("wt-create"));
    const editor = await screen.findByTestId("wt-editor");
    fireEvent.click(within(editor).getByTestId("wt-icon-button"));
    const search = await screen.findByTestId("wt-emoji-search");
    await waitFor(() => expect(screen.getAllByTestId("wt-emoji").length).toBeGreaterThan(100));
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: "penguin" } });
    expect(screen.getByTestId("wt-emoji-section-found")).toBeTruthy();
    fireEvent.keyDown(search, { key: "Enter" });
    await waitFor(() => expect(screen.queryByTestId("wt-emoji-picker")).toBeNull());
    expect(within(editor).getByTestId("wt-icon-button").getAttribute("aria-label")).toBe("Icon 🐧, change");
    expect(JSON.parse(localStorage.getItem("wt.recentEmoji")!)).toEqual(["🐧"]);
    fireEvent.click(within(editor).getByTestId("wt-icon-clear"));
    expect(within(editor).getByTestId("wt-icon-button").getAttribute("aria-label")).toBe("Choose an icon");
  });
});

describe("preview and host menu", () => {
  it("picks the tab strip by the background's brightness and the tab text by contrast", async () => {
    const wt = await import("../src/lib/wt");
    expect(wt.tabStrip("#FAFAFA")).toEqual({ background: "#E9E9EC", text: "#3F3F46" });
    expect(wt.tabStrip("#0C0C0C")).toEqual({ background: "#202024", text: "#D4D4D8" });
    expect(wt.tabText("#FFC53D")).toBe("#000000");
    expect(wt.tabText("#3E63DD")).toBe("#ffffff");
    expect(wt.previewColors(null)("green")).toBe("#13A10E");
    expect(wt.previewColors(null)("white")).toBe("#808080");
    expect(wt.previewFontStack('My "Font"')).toBe('"My Font", "Cascadia Mono", "JetBrains Mono Variable", ui-monospace, monospace');
    expect(wt.previewFontSize(40, false)).toBe(15);
    expect(wt.previewFontSize(null, false)).toBe(12);
    expect(wt.previewFontSize(20, true)).toBe(11);
  });

  it("the full preview shows the SSH session and the PowerShell prompt of a command", async () => {
    const { WtPreview } = await import("../src/views/wt/WtPreview");
    const profile = { kind: "ssh" as const, name: "", host: "db", commandline: null, icon: null, tabColor: "#FFC53D", fontFace: null, fontSize: null };
    const { unmount } = render(<WtPreview profile={profile} scheme={null} />);
    const body = screen.getByTestId("wt-preview-body").textContent;
    expect(body).toContain("PS C:\\Users\\me> ssh.exe db");
    expect(body).toContain("deploy@db:~$ ls");
    expect(screen.getByTestId("wt-preview-tab").textContent).toBe("Untitled");
    expect((screen.getByTestId("wt-preview-tab") as HTMLElement).style.color).toMatch(/^(#000000|rgb\(0, 0, 0\))$/);
    unmount();
    render(<WtPreview profile={{ ...profile, kind: "command", commandline: "  " }} scheme={null} compact />);
    expect(screen.getByTestId("wt-preview-body").textContent).toBe("PS C:\\Users\\me> …");
  });

  it("on Windows the host menu offers the host's profile or to create one", async () => {
    await mount({ wt_state: () => state() }, "hosts");
    const card = await screen.findByTestId("host-card-db");
    await waitFor(() => expect(wtCalls("wt_state")).toHaveLength(1));
    fireEvent.contextMenu(card);
    const create = await screen.findByTestId("host-menu-wt-profile");
    expect(create.textContent).toContain("Create Windows Terminal profile…");
    expect(screen.queryByTestId("host-menu-wt-open")).toBeNull();
    act(() => { fireEvent.click(create); });
    const editor = await screen.findByTestId("wt-editor");
    expect((within(editor).getByTestId("wt-host") as HTMLSelectElement).value).toBe("db");
  });
});
