import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, fakeShell, flush, HOSTS } from "./fakeShell";

const INFO = { name: "Tessivar", version: "0.2.0", commit: "unknown", commitShort: "unknown", dirty: false, buildDate: "2026-03-05", os: "linux", arch: "x86_64" };
const EMPTY_DOC = { hosts: {}, groups: [], updatedAt: 0 };
const file = (text: string) => ({ path: "/home/u/.ssh/config", text, exists: text !== "", lineEnding: "lf" });
type Answers = Record<string, (c: { args: Record<string, unknown> }) => unknown>;

async function mount(answers: Answers) {
  fakeShell({
    get_app_info: () => INFO, app_set_locale: () => null, hosts_meta_get: () => EMPTY_DOC, ssh_hosts: () => HOSTS,
    terminal_settings_get: () => { throw { kind: "other", message: "none" }; }, diag_runs: () => [], ssh_keys_list: () => ({ dir: "/home/u/.ssh", keys: [], defaultComment: "u@pc" }),
    ...answers,
  });
  vi.resetModules();
  const { App } = await import("../src/App");
  render(<App />);
  await screen.findByTestId("host-card-web");
}

const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const drawer = () => screen.findByTestId("host-drawer");

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("host drawer", () => {
  it("a new host left as it is closes without asking, and saves as a bare new-host block with no metadata", async () => {
    const text = "Host web\n  HostName 10.0.0.5\n";
    await mount({
      ssh_config_read: () => file(text),
      ssh_config_write: ({ args }) => ({ file: file(args.text as string), hosts: [], warnings: [], backup: null }),
      hosts_meta_set_host: () => EMPTY_DOC,
    });
    fireEvent.click(screen.getByTestId("hosts-new-host"));
    const d = await drawer();
    await waitFor(() => expect((within(d).getByTestId("config-patterns") as HTMLInputElement).value).toBe("new-host"));
    fireEvent.click(within(d).getByTestId("drawer-cancel"));
    await waitFor(() => expect(screen.queryByTestId("host-drawer")).toBeNull());

    fireEvent.click(screen.getByTestId("hosts-new-host"));
    const again = await drawer();
    await waitFor(() => expect(within(again).getByTestId("config-patterns")).toBeTruthy());
    fireEvent.click(within(again).getByTestId("drawer-save"));
    await waitFor(() => expect(screen.queryByTestId("host-drawer")).toBeNull());
    expect(argsOf("ssh_config_write")).toEqual([{ text: `${text}\nHost new-host\n`, original: text, overwrite: false }]);
    expect(argsOf("hosts_meta_set_host")).toEqual([{ alias: "new-host", meta: null }]);
    expect(screen.getByText("Host new-host added")).toBeTruthy();
  });

  it("renaming the only pattern moves the metadata even when no field of it changed", async () => {
    await mount({
      hosts_meta_get: () => ({ ...EMPTY_DOC, hosts: { web: { group: null, tags: ["prod"], os: null, color: null, terminalTheme: null, notes: "" } } }),
      ssh_config_read: () => file("Host web\n  HostName 10.0.0.5\n"),
      ssh_config_write: ({ args }) => ({ file: file(args.text as string), hosts: [], warnings: [], backup: "/home/u/.ssh/.ovd-backup/config-1" }),
      hosts_meta_set_host: () => EMPTY_DOC,
    });
    fireEvent.click(within(screen.getByTestId("host-card-web")).getByTestId("host-edit"));
    const d = await drawer();
    const patterns = await within(d).findByTestId("config-patterns");
    fireEvent.change(patterns, { target: { value: "web-1" } });
    expect(within(d).getByRole("heading", { hidden: true, name: "web-1" })).toBeTruthy();
    fireEvent.click(within(d).getByTestId("drawer-save"));
    await waitFor(() => expect(screen.queryByTestId("host-drawer")).toBeNull());
    expect(argsOf("ssh_config_write")[0].text).toBe("Host web-1\n  HostName 10.0.0.5\n");
    expect(argsOf("hosts_meta_set_host")).toEqual([
      { alias: "web-1", meta: { group: null, tags: ["prod"], os: null, color: null, terminalTheme: null, notes: "" } },
      { alias: "web", meta: null },
    ]);
  });

  it("a conflict stops the save; overwriting sends the draft again with overwrite on", async () => {
    let refuse = true;
    await mount({
      ssh_config_read: () => file("Host web\n"),
      ssh_config_write: ({ args }) => {
        if (refuse) { refuse = false; throw { kind: "conflict", message: "/home/u/.ssh/config was changed by another program" }; }
        return { file: file(args.text as string), hosts: [], warnings: [], backup: null };
      },
    });
    fireEvent.click(within(screen.getByTestId("host-card-web")).getByTestId("host-edit"));
    const d = await drawer();
    fireEvent.change(await within(d).findByTestId("config-hostname"), { target: { value: "10.9.9.9" } });
    fireEvent.click(within(d).getByTestId("drawer-save"));
    await within(d).findByTestId("drawer-conflict");
    fireEvent.click(within(d).getByTestId("drawer-conflict-overwrite"));
    await waitFor(() => expect(screen.queryByTestId("host-drawer")).toBeNull());
    expect(argsOf("ssh_config_write").map((a) => a.overwrite)).toEqual([false, true]);
  });

  it("a host from an included file edits only its metadata", async () => {
    await mount({
      ssh_config_read: () => file("Include conf.d/*\n"),
      hosts_meta_set_host: () => EMPTY_DOC,
    });
    fireEvent.click(within(screen.getByTestId("host-card-db")).getByTestId("host-edit"));
    const d = await drawer();
    expect((await within(d).findByTestId("drawer-outside")).textContent).toContain("Host db is defined not in ~/.ssh/config");
    fireEvent.change(within(d).getByTestId("drawer-tags"), { target: { value: "a; b,, a" } });
    fireEvent.click(within(d).getByTestId("drawer-save"));
    await waitFor(() => expect(screen.queryByTestId("host-drawer")).toBeNull());
    expect(argsOf("ssh_config_write")).toEqual([]);
    expect(argsOf("hosts_meta_set_host")).toEqual([{ alias: "db", meta: { group: null, tags: ["a", "b"], os: null, color: null, terminalTheme: null, notes: "" } }]);
  });
});

describe("groups", () => {
  it("refuses a name another group has (case ignored), then creates the group and puts the host in it", async () => {
    let doc = { ...EMPTY_DOC, groups: [{ id: "g1", name: "New group", color: null }] } as { hosts: Record<string, unknown>; groups: { id: string; name: string; color: string | null }[]; updatedAt: number };
    await mount({
      hosts_meta_get: () => doc,
      hosts_meta_set_groups: ({ args }) => {
        doc = { ...doc, groups: (args.groups as typeof doc.groups).map((g) => (g.id === "" ? { ...g, id: "g2" } : g)) };
        return doc;
      },
      hosts_meta_set_host: ({ args }) => { doc = { ...doc, hosts: { [args.alias as string]: args.meta } }; return doc; },
    });
    const { openHostDialog } = await import("../src/lib/hostDialogs");
    act(() => openHostDialog({ kind: "group", group: null, joining: "db" }));
    const dialog = await screen.findByTestId("group-dialog");
    const name = within(dialog).getByTestId("group-name") as HTMLInputElement;
    expect(name.value).toBe("New group 2");
    fireEvent.change(name, { target: { value: " new GROUP " } });
    fireEvent.click(within(dialog).getByTestId("group-submit"));
    expect(within(dialog).getByTestId("group-name-problem").textContent).toBe("A group with this name already exists.");
    fireEvent.change(name, { target: { value: "Lab" } });
    fireEvent.click(within(dialog).getByTestId("group-submit"));
    await waitFor(() => expect(screen.queryByTestId("group-dialog")).toBeNull());
    expect(argsOf("hosts_meta_set_host")[0]).toMatchObject({ alias: "db", meta: { group: "g2" } });
    expect(screen.getByText("Host db is now in group “Lab”")).toBeTruthy();
    expect(screen.getByTestId("group-card-g2").textContent).toContain("1 host");
  });
});

describe("keychain", () => {
  const key = (name: string, usedBy: string[] = []) => ({
    name, privatePath: `/home/u/.ssh/${name}`, publicPath: `/home/u/.ssh/${name}.pub`, kind: "Ed25519", algorithm: "ssh-ed25519", bits: 256,
    fingerprint: `SHA256:${name}`, comment: "u@pc", publicKey: `ssh-ed25519 AAAA ${name}`, encrypted: false, format: "openssh", modified: 0, usedBy,
  });

  it("proposes a free name, sends no passphrase as null, highlights the new key and shows its public part", async () => {
    let keys = [key("id_ed25519"), key("id_ed25519_2")];
    await mount({
      ssh_keys_list: () => ({ dir: "/home/u/.ssh", keys, defaultComment: "u@pc" }),
      ssh_key_generate: ({ args }) => { keys = [...keys, key((args.request as { name: string }).name)]; return null; },
    });
    fireEvent.click(screen.getByTestId("nav-keychain"));
    // Create waits for the list: the dialog proposes names that are free in it.
    const create = await screen.findByTestId("keychain-create");
    await waitFor(() => expect((create as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(create);
    const dialog = await screen.findByTestId("key-generate");
    expect((within(dialog).getByTestId("key-generate-name") as HTMLInputElement).value).toBe("id_ed25519_3");
    fireEvent.click(within(dialog).getByTestId("key-type-rsa4096"));
    expect((within(dialog).getByTestId("key-generate-name") as HTMLInputElement).value).toBe("id_rsa");
    fireEvent.change(within(dialog).getByTestId("key-generate-name"), { target: { value: "my key" } });
    expect(within(dialog).getByTestId("key-generate-name-problem").textContent).toBe("Latin letters, digits and . _ - @ + only");
    fireEvent.change(within(dialog).getByTestId("key-generate-name"), { target: { value: "deploy@ci+1" } });
    fireEvent.click(within(dialog).getByTestId("key-generate-create"));
    const created = await screen.findByTestId("key-created");
    expect((within(created).getByTestId("key-created-public") as HTMLTextAreaElement).value).toBe("ssh-ed25519 AAAA deploy@ci+1");
    expect(argsOf("ssh_key_generate")).toEqual([{ request: { name: "deploy@ci+1", keyType: "rsa4096", comment: "u@pc", passphrase: null } }]);
    fireEvent.click(within(created).getByTestId("key-created-done"));
    const card = await waitFor(() => document.querySelector('[data-name="deploy@ci+1"]') as HTMLElement);
    expect(card.className).toContain("border-green-500");
  });

  it("deleting a key used by hosts names them, and a failure stays in the dialog", async () => {
    await mount({
      ssh_keys_list: () => ({ dir: "/home/u/.ssh", keys: [key("work", ["web", "db"])], defaultComment: "" }),
      ssh_key_delete: () => { throw { kind: "other", message: "trash: no trash here" }; },
    });
    fireEvent.click(screen.getByTestId("nav-keychain"));
    fireEvent.click(await screen.findByTestId("key-delete"));
    const dialog = await screen.findByTestId("key-delete-dialog");
    expect(within(dialog).getByTestId("key-delete-used").textContent).toContain("hosts web, db");
    fireEvent.click(within(dialog).getByTestId("key-delete-dialog-confirm"));
    expect((await within(dialog).findByTestId("key-delete-dialog-error")).textContent).toContain("trash: no trash here");
  });
});

describe("config editor", () => {
  it("saves with Ctrl+S, shows the count and backup, and a request for a host of another file says so", async () => {
    let disk = "Host web\n  HostName 10.0.0.5\n";
    await mount({
      ssh_config_read: () => file(disk),
      ssh_config_write: ({ args }) => { disk = args.text as string; return { file: file(disk), hosts: HOSTS.hosts, warnings: ["line 3: odd"], backup: "/home/u/.ssh/.ovd-backup/config-000000000000001" }; },
    });
    fireEvent.click(screen.getByTestId("hosts-reload"));
    const hostsPage = screen.getByTestId("hosts-page");
    fireEvent.contextMenu(within(hostsPage).getByTestId("host-card-db"));
    fireEvent.click(await screen.findByTestId("host-menu-open-config"));
    const editor = await screen.findByTestId("config-editor");
    expect((await within(editor).findByTestId("config-info")).textContent).toContain("Host db is not defined in this file");
    fireEvent.change(within(editor).getByTestId("config-port"), { target: { value: "2222x" } });
    expect((await within(editor).findByTestId("config-port-problem")).textContent).toBe("The port is a number from 1 to 65535. The value was not written.");
    fireEvent.change(within(editor).getByTestId("config-port"), { target: { value: "2222" } });
    await waitFor(() => expect(screen.getByTestId("config-unsaved").textContent).toBe("Unsaved changes"));
    fireEvent.click(screen.getByTestId("nav-keychain"));
    expect(screen.getByTestId("nav-hosts-unsaved")).toBeTruthy();
    fireEvent.click(screen.getByTestId("nav-hosts"));
    fireEvent.contextMenu(within(hostsPage).getByTestId("host-card-web"));
    fireEvent.click(await screen.findByTestId("host-menu-open-config"));
    fireEvent.keyDown(editor, { key: "s", ctrlKey: true });
    const saved = await within(editor).findByTestId("config-saved");
    expect(saved.textContent).toContain("Saved · hosts in the config: 2");
    expect(saved.textContent).toContain("· previous version: /home/u/.ssh/.ovd-backup/config-000000000000001");
    expect(saved.textContent).toContain("line 3: odd");
    expect(disk).toBe("Host web\n  HostName 10.0.0.5\n  Port 2222\n");
    await flush();
    expect(calls.filter((c) => c.cmd === "ssh_hosts").length).toBeGreaterThanOrEqual(3);
  });
});

describe("logs page", () => {
  it("shows the session log newest first, hides info under Problems, and clears without asking", async () => {
    await mount({});
    const { appendLog } = await import("../src/lib/workspace");
    act(() => {
      appendLog({ level: "info", alias: "web", message: "Connected" });
      appendLog({ level: "error", alias: "db", message: "Could not connect", detail: "timed out" });
    });
    expect(screen.getByTestId("nav-logs-badge").textContent).toContain("1");
    fireEvent.click(screen.getByTestId("nav-logs"));
    const page = await screen.findByTestId("logs-page");
    expect(within(page).getAllByTestId("log-message").map((e) => e.textContent)).toEqual(["Could not connect", "Connected"]);
    expect(screen.queryByTestId("nav-logs-badge")).toBeNull();
    fireEvent.click(within(page).getByTestId("logs-level-problems"));
    expect(within(page).getAllByTestId("log-message").map((e) => e.textContent)).toEqual(["Could not connect"]);
    fireEvent.click(within(page).getByTestId("logs-tab-sync"));
    expect(within(page).getByTestId("logs-sync-not-set").textContent).toContain("Sync is not set up");
    fireEvent.click(within(page).getByTestId("logs-tab-connections"));
    fireEvent.click(within(page).getByTestId("logs-clear"));
    expect(within(page).getByTestId("logs-empty")).toBeTruthy();
  });
});

describe("diagnostics page", () => {
  it("shows a target problem only after Start, and a TCP check's refused attempts", async () => {
    await mount({ diag_tcp: () => 3, diag_runs: () => [] });
    fireEvent.click(screen.getByTestId("nav-diagnostics"));
    const page = await screen.findByTestId("diagnostics-page");
    fireEvent.click(within(page).getByTestId("diag-tab-tcp"));
    fireEvent.change(within(page).getByTestId("diag-target"), { target: { value: "-c" } });
    expect(within(page).queryByTestId("diag-target-problem")).toBeNull();
    fireEvent.click(within(page).getByTestId("diag-start"));
    expect(within(page).getByTestId("diag-target-problem").textContent).toBe("A target cannot start with “-”.");
    fireEvent.change(within(page).getByTestId("diag-target"), { target: { value: "web" } });
    fireEvent.click(within(page).getByTestId("diag-start"));
    const run = await within(page).findByTestId("diag-run");
    expect(within(run).getByTestId("diag-run-label").textContent).toBe("web:2222");
    const { applyEvent, diagStore } = await import("../src/lib/diag/store");
    const key = diagStore.get().runs[0].key;
    act(() => {
      applyEvent(key, { type: "tcp", seq: 1, ok: false, rttMs: null, error: "refused" });
      applyEvent(key, { type: "done", summary: { sent: 1, received: 0, lossPct: 100, minMs: null, avgMs: null, maxMs: null, jitterMs: null } });
    });
    expect(within(run).getByTestId("diag-tcp-result").textContent).toBe("connection refused");
    expect(within(run).getByTestId("diag-tile-loss-value").textContent).toBe("100%");
    expect(run.dataset.status).toBe("done");
    expect(screen.getByTestId("connections-nav").textContent).not.toMatch(/Diagnostics\s*1/);
  });
});

describe("terminal status bar", () => {
  it("shows a host with its own theme and the server's figures, then the stale mark after a failed poll", async () => {
    let n = 0;
    fakeShell({
      ssh_host_stats: () => {
        n++;
        if (n === 3) throw { kind: "ssh", message: "channel refused" };
        return {
          os: "Linux", supported: true, cpu: { total: n * 100, idle: n * 50 }, memory: { totalKb: 16 * 1048576, availableKb: 4 * 1048576 },
          network: { rxBytes: n * 1000, txBytes: n * 100 }, uptimeSecs: 90061, sessions: [{ user: "root", tty: "pts/0", from: null, since: null }],
          disk: { mount: "/", totalKb: 100, usedKb: 96, availableKb: 4, usePercent: 96 }, sampledAtMs: n * 3000,
        };
      },
    });
    vi.resetModules();
    const { hostsMetaStore } = await import("../src/lib/hostsMeta");
    const { workspaceStore } = await import("../src/lib/workspace");
    const { POLL_MS } = await import("../src/lib/hostStats/metrics");
    const { StatusBar } = await import("../src/views/terminal/StatusBar");
    workspaceStore.set({ hosts: HOSTS });
    hostsMetaStore.set({ doc: { ...EMPTY_DOC, hosts: { web: { group: null, tags: [], os: "debian", color: null, terminalTheme: "dracula", notes: "" } } } });
    vi.useFakeTimers();
    try {
      render(<StatusBar tab={{ key: "k", alias: "web", sessionId: 7 }} state="open" active />);
      await act(async () => { await vi.advanceTimersByTimeAsync(10); });
      expect(screen.getByTestId("status-memory").textContent).toBe("12.0 GB / 16.0 GB");
      expect(screen.getByTestId("status-cpu-value").textContent).toBe("—");
      expect(screen.getByTestId("status-disk").textContent).toBe("/: 96%");
      expect(screen.getByTestId("status-theme").title).toBe("Terminal theme of this host: Dracula");
      await act(async () => { await vi.advanceTimersByTimeAsync(POLL_MS); });
      expect(screen.getByTestId("status-cpu-value").textContent).toBe("50%");
      await act(async () => { await vi.advanceTimersByTimeAsync(POLL_MS); });
      expect(screen.getByTestId("status-memory").title).toContain("No fresh data from the server — will retry shortly.");
      expect(argsOf("ssh_host_stats")).toEqual([{ sessionId: 7 }, { sessionId: 7 }, { sessionId: 7 }]);
    } finally {
      vi.useRealTimers();
    }
  });
});
