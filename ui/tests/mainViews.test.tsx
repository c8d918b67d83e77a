import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, HOSTS, send } from "./fakeShell";

const INFO = { name: "Tessivar", version: "0.2.0", commit: "unknown", commitShort: "unknown", dirty: false, buildDate: "2026-03-05", os: "linux", arch: "x86_64" };

function hosts(extra: object[] = []) {
  return { ...HOSTS, hosts: [...HOSTS.hosts, ...extra] };
}

async function mount(answers: Record<string, (c: { args: Record<string, unknown> }) => unknown>) {
  fakeShell({ get_app_info: () => INFO, app_set_locale: () => null, hosts_meta_get: () => ({ hosts: {}, groups: [], updatedAt: 0 }),
    terminal_settings_get: () => { throw { kind: "other", message: "none" }; }, ...answers });
  vi.resetModules();
  const { App } = await import("../src/App");
  const workspace = await import("../src/lib/workspace");
  render(<App />);
  return workspace;
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("hosts page", () => {
  it("shows hosts as cards, markup in an alias as text, and a ProxyJump host as not supported and inert", async () => {
    const evil = { ...HOSTS.hosts[1], alias: "<img src=x onerror=alert(1)>", hostname: "<b>bold</b>" };
    const jump = { ...HOSTS.hosts[1], alias: "behind", proxyJump: "bastion", proxyCommand: "nc %h %p" };
    await mount({ ssh_hosts: () => hosts([evil, jump]) });
    const card = await screen.findByTestId("host-card-web");
    expect(within(card).getByTestId("host-subtitle").textContent).toBe("deploy@10.0.0.5:2222");
    const evilCard = screen.getByTestId(`host-card-${evil.alias}`);
    expect(within(evilCard).getByTestId("host-alias").textContent).toBe(evil.alias);
    expect(document.querySelector("img[src=x]")).toBeNull();
    expect(document.querySelector("b")).toBeNull();
    const jumpCard = screen.getByTestId("host-card-behind");
    expect(within(jumpCard).getByTestId("host-status").textContent).toBe("ProxyJump is not supported yet");
    expect(jumpCard.getAttribute("aria-disabled")).toBe("true");
    fireEvent.doubleClick(jumpCard);
    fireEvent.keyDown(jumpCard, { key: "Enter" });
    await flush();
    expect(calls.some((c) => c.cmd === "ssh_connect")).toBe(false);
  });

  it("draws a failed connect's text in the language shown now, not the one of the moment it failed", async () => {
    const workspace = await mount({
      ssh_hosts: () => hosts(),
      ssh_connect: ({ args }) => {
        throw args.alias === "web" ? { kind: "cancelled", message: "cancelled by the user" } : { kind: "hostKeyChanged", message: "the key changed" };
      },
    });
    const card = await screen.findByTestId("host-card-web");
    const i18n = await import("../src/i18n/i18n");
    await act(async () => {
      await workspace.connectHost("web").catch(() => {});
      await workspace.connectHost("db").catch(() => {});
    });
    const status = (alias: string) => within(screen.getByTestId(`host-card-${alias}`)).getByTestId("host-status-text").textContent;
    expect([status("web"), status("db")]).toEqual(["Cancelled.", "The server key has changed — the connection is blocked."]);
    act(() => i18n.setLanguagePreference("ru"));
    expect([status("web"), status("db")]).toEqual(["Отменено.", "Ключ сервера изменился — подключение заблокировано."]);
    expect(within(card).getByTestId("host-status").getAttribute("title")).toBe("Отменено.\ncancelled by the user");
  });

  it("shows the error block when ssh_hosts fails, and Retry loads again", async () => {
    let fail = true;
    await mount({ ssh_hosts: () => { if (fail) throw { kind: "io", message: "/home/u/.ssh/config: Permission denied" }; return hosts(); } });
    const block = await screen.findByTestId("hosts-error");
    expect(block.textContent).toContain("/home/u/.ssh/config: Permission denied");
    fail = false;
    fireEvent.click(within(block).getByText("Retry"));
    await screen.findByTestId("host-card-db");
  });

  it("filters on each keystroke and shows the nothing-found state", async () => {
    await mount({ ssh_hosts: () => hosts() });
    await screen.findByTestId("host-card-web");
    fireEvent.change(screen.getByTestId("hosts-search"), { target: { value: "internal" } });
    expect(screen.queryByTestId("host-card-web")).toBeNull();
    expect(screen.getByTestId("host-card-db")).toBeTruthy();
    expect(screen.getByText("Matching hosts")).toBeTruthy();
    fireEvent.change(screen.getByTestId("hosts-search"), { target: { value: "nothing-like-it" } });
    expect(screen.getByText("Nothing found")).toBeTruthy();
  });
});

describe("SSH prompts", () => {
  async function connecting() {
    const answer = deferred<unknown>();
    const workspace = await mount({ ssh_hosts: () => hosts(), ssh_connect: () => answer.promise, ssh_answer: () => true });
    await screen.findByTestId("host-card-web");
    let run!: Promise<unknown>;
    act(() => { run = workspace.connectHost("web").catch((e) => e); });
    await flush();
    const ch = channelOf(calls.find((c) => c.cmd === "ssh_connect")!, "onEvent");
    return { answer, ch, run };
  }
  const answers = () => calls.filter((c) => c.cmd === "ssh_answer").map((c) => c.args);

  it("titles the host-key dialog with host and port, and Escape refuses the key", async () => {
    const { ch } = await connecting();
    act(() => send(ch, { type: "hostKey", promptId: 4, host: "10.0.0.5", port: 2222, algorithm: "ssh-ed25519", fingerprint: "SHA256:AbC" }));
    const dialog = await screen.findByTestId("hostkey-dialog");
    expect(dialog.textContent).toContain("First connection to 10.0.0.5:2222");
    expect(within(dialog).getByTestId("hostkey-fingerprint").textContent).toBe("SHA256:AbC");
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("hostkey-dialog")).toBeNull());
    await flush();
    expect(answers()).toEqual([{ promptId: 4, answer: { accept: false } }]);
  });

  it("shows keyboard-interactive fields by their prompts, masks the non-echo one, and submits both in order", async () => {
    const { ch } = await connecting();
    act(() => send(ch, { type: "keyboardInteractive", promptId: 9, name: "", instructions: "Two steps", prompts: [{ prompt: "Password: ", echo: false }, { prompt: "Code:", echo: true }] }));
    const dialog = await screen.findByTestId("secret-dialog");
    expect(within(dialog).getByTestId("secret-title").textContent).toBe("Sign in to the server");
    const [a, b] = [within(dialog).getByTestId("secret-field-0") as HTMLInputElement, within(dialog).getByTestId("secret-field-1") as HTMLInputElement];
    expect([a.type, b.type]).toEqual(["password", "text"]);
    expect(within(dialog).getByText("Password")).toBeTruthy();
    expect(within(dialog).getByText("Code")).toBeTruthy();
    fireEvent.change(a, { target: { value: "pw" } });
    fireEvent.change(b, { target: { value: "123" } });
    fireEvent.click(within(dialog).getByTestId("secret-submit"));
    await flush();
    expect(answers()).toEqual([{ promptId: 9, answer: { values: ["pw", "123"] } }]);
  });

  it("names the connection of a keyboard-interactive round that has no instructions", async () => {
    const { ch } = await connecting();
    act(() => send(ch, { type: "keyboardInteractive", promptId: 9, name: "", instructions: "", prompts: [{ prompt: "Password: ", echo: false }] }));
    const dialog = await screen.findByTestId("secret-dialog");
    expect(within(dialog).getByTestId("secret-title").textContent).toBe("Sign in to the server");
    expect(within(dialog).getByTestId("secret-description").textContent).toBe("Connection “web” (deploy@10.0.0.5:2222)");
  });

  it("shows the retry line for a repeated password, and a connect that fails mid-prompt leaves no dialog", async () => {
    const { ch, answer, run } = await connecting();
    act(() => send(ch, { type: "password", promptId: 2, user: "deploy", host: "10.0.0.5", retry: true, keysOffered: true }));
    const dialog = await screen.findByTestId("secret-dialog");
    expect(within(dialog).getByTestId("secret-title").textContent).toBe("Password for deploy@10.0.0.5");
    expect(within(dialog).getByTestId("secret-retry").textContent).toBe("Wrong password, try again.");
    await act(async () => { answer.reject({ kind: "connect", message: "connection reset" }); await run; });
    await waitFor(() => expect(screen.queryByTestId("secret-dialog")).toBeNull());
    expect(answers()).toEqual([]);
  });

  for (const keysOffered of [true, false]) {
    it(`says the server refused the keys only when keys were offered (${keysOffered})`, async () => {
      const { ch, answer, run } = await connecting();
      act(() => send(ch, { type: "password", promptId: 3, user: "deploy", host: "10.0.0.5", retry: false, keysOffered }));
      const dialog = await screen.findByTestId("secret-dialog");
      expect(within(dialog).queryByTestId("secret-description")?.textContent ?? null)
        .toBe(keysOffered ? "The server didn't accept the keys and offers to sign in with a password." : null);
      expect(within(dialog).queryByTestId("secret-retry")).toBeNull();
      await act(async () => { answer.reject({ kind: "connect", message: "connection reset" }); await run; });
      await waitFor(() => expect(screen.queryByTestId("secret-dialog")).toBeNull());
    });
  }

  it("names a passphrase key by the part after the last backslash, and Skip key declines", async () => {
    const { ch } = await connecting();
    act(() => send(ch, { type: "passphrase", promptId: 3, keyPath: "C:\\Users\\me\\.ssh\\id_work", retry: false }));
    const dialog = await screen.findByTestId("secret-dialog");
    expect(within(dialog).getByTestId("secret-title").textContent).toBe("Key id_work is protected with a passphrase");
    fireEvent.click(within(dialog).getByTestId("secret-decline"));
    await flush();
    expect(answers()).toEqual([{ promptId: 3, answer: { values: null } }]);
  });

  it("gives the keyboard back to the host card once the host key is refused, and after a password prompt that follows", async () => {
    const { ch } = await connecting();
    const card = screen.getByTestId("host-card-web");
    card.focus();
    act(() => send(ch, { type: "hostKey", promptId: 1, host: "10.0.0.5", port: 2222, algorithm: "ssh-ed25519", fingerprint: "SHA256:AbC" }));
    fireEvent.click(within(await screen.findByTestId("hostkey-dialog")).getByTestId("hostkey-cancel"));
    await waitFor(() => expect(document.activeElement).toBe(card));

    act(() => send(ch, { type: "hostKey", promptId: 2, host: "10.0.0.5", port: 2222, algorithm: "ssh-ed25519", fingerprint: "SHA256:AbC" }));
    fireEvent.click(within(await screen.findByTestId("hostkey-dialog")).getByTestId("hostkey-trust"));
    act(() => send(ch, { type: "password", promptId: 3, user: "deploy", host: "10.0.0.5", retry: false }));
    fireEvent.click(within(await screen.findByTestId("secret-dialog")).getByTestId("secret-decline"));
    await waitFor(() => expect(document.activeElement).toBe(card));
  });

  it("opens the host-key-changed alert with the recorded key '?' on Got it, and Got it gives the keyboard back to the card", async () => {
    const { answer, run } = await connecting();
    const card = screen.getByTestId("host-card-web");
    card.focus();
    await act(async () => {
      answer.reject({ kind: "hostKeyChanged", message: "host key changed", expected: "?", actual: "SHA256:new", knownHosts: "/home/u/.ssh/known_hosts", line: 7 });
      await run;
    });
    const alert = await screen.findByTestId("hostkey-changed");
    expect(alert.textContent).toContain("The key of server web has changed");
    expect(alert.textContent).toContain("delete line 7 from /home/u/.ssh/known_hosts");
    expect(within(alert).getByTestId("hostkey-changed-expected").textContent).toBe("?");
    expect([alert.getAttribute("role"), alert.getAttribute("aria-modal")]).toEqual(["alertdialog", "true"]);
    await waitFor(() => expect(document.activeElement).toBe(within(alert).getByTestId("hostkey-changed-ok")));
    fireEvent.click(within(alert).getByTestId("hostkey-changed-ok"));
    await waitFor(() => expect(screen.queryByTestId("hostkey-changed")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(card));
  });
});

describe("groups and views", () => {
  const META = {
    updatedAt: 1,
    groups: [{ id: "g1", name: "Production", color: "#e95420" }, { id: "g2", name: "Empty", color: null }],
    hosts: { web: { group: "g1", tags: ["prod"], os: null, color: null, terminalTheme: null, notes: "" } },
  };

  it("opens a group from its card, lists its hosts, goes back from the breadcrumb, and remembers the list view", async () => {
    await mount({ ssh_hosts: () => hosts(), hosts_meta_get: () => META });
    const card = await screen.findByTestId("group-card-g1");
    expect(card.textContent).toContain("1 host");
    expect(screen.getByTestId("group-card-g2").textContent).toContain("0 hosts");
    // The grouped host is not at the top level; the ungrouped one is.
    expect(screen.queryByTestId("host-card-web")).toBeNull();
    expect(screen.getByTestId("host-card-db")).toBeTruthy();
    fireEvent.click(within(card).getByLabelText("Group Production, 1 host"));
    expect(screen.getByTestId("host-card-web")).toBeTruthy();
    expect(screen.queryByTestId("host-card-db")).toBeNull();
    fireEvent.click(screen.getByText("All hosts"));
    expect(screen.getByTestId("host-card-db")).toBeTruthy();
    fireEvent.click(screen.getByTestId("group-card-g2").querySelector("button")!);
    expect(screen.getByText("No hosts in this group yet")).toBeTruthy();
    fireEvent.click(screen.getByText("All hosts"));
    fireEvent.click(screen.getByTestId("hosts-view-list"));
    expect(screen.getByTestId("host-row-db")).toBeTruthy();
    expect(localStorage.getItem("connections.hostsView")).toBe(JSON.stringify("list"));
  });

  it("a failed metadata load shows its notice and the hosts without groups", async () => {
    await mount({ ssh_hosts: () => hosts(), hosts_meta_get: () => { throw { kind: "other", message: "/m.json: bad" }; } });
    const notice = await screen.findByTestId("hosts-meta-error");
    expect(notice.textContent).toContain("Host groups and appearance could not be read: The operation failed. /m.json: bad");
    expect(screen.getByTestId("host-card-web")).toBeTruthy();
  });
});

describe("terminal settings section", () => {
  it("saves a clicked theme, steps the font size, and enables reset only off the defaults", async () => {
    const saved: Record<string, unknown>[] = [];
    const base = { theme: "ovd-dark", fontFamily: "JetBrains Mono", fontSize: 13, lineHeight: 1.2, cursorStyle: "block", cursorBlink: true, scrollback: 30000, statusBar: true, statusMetrics: true, updatedAt: 1 };
    const workspace = await mount({
      ssh_hosts: () => hosts(),
      terminal_settings_get: () => base,
      terminal_settings_set: (c) => { saved.push(c.args.settings as Record<string, unknown>); return { ...(c.args.settings as object), updatedAt: 2 }; },
    });
    await screen.findByTestId("host-card-web");
    act(() => workspace.openSettings("terminal"));
    const section = await screen.findByTestId("terminal-settings");
    const reset = within(section).getByText("Reset font and cursor").closest("button")!;
    await waitFor(() => expect(within(section).getByTestId("terminal-scrollback").textContent).toContain("30,000 lines"));
    expect(reset.disabled).toBe(true);
    fireEvent.click(within(section).getByTestId("terminal-theme-dracula"));
    await waitFor(() => expect(saved.at(-1)).toMatchObject({ theme: "dracula" }));
    expect(within(section).getByTestId("terminal-theme-dracula").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(section).getByLabelText("More: Font size"));
    await waitFor(() => expect(saved.at(-1)).toMatchObject({ theme: "dracula", fontSize: 14 }));
    expect(reset.disabled).toBe(false);
    const options = [...(within(section).getByTestId("terminal-scrollback") as HTMLSelectElement).options].map((o) => Number(o.value));
    expect(options).toEqual([1000, 5000, 10000, 25000, 30000, 50000, 100000]);
  });
});
