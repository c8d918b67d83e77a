import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, fakeShell, HOSTS } from "./fakeShell";

const INFO = { name: "Tessivar", version: "0.2.0", commit: "unknown", commitShort: "unknown", dirty: false, buildDate: "2026-03-05", os: "linux", arch: "x86_64" };
const EVIL = "<img src=x onerror=alert(1)>";

async function open(page: "knownHosts" | "snippets", answers: Record<string, (c: { args: Record<string, unknown> }) => unknown>) {
  fakeShell({
    get_app_info: () => INFO, app_set_locale: () => null, hosts_meta_get: () => ({ hosts: {}, groups: [], updatedAt: 0 }),
    terminal_settings_get: () => { throw { kind: "other", message: "none" }; }, ssh_hosts: () => HOSTS, ...answers,
  });
  vi.resetModules();
  const { App } = await import("../src/App");
  render(<App />);
  fireEvent.click(await screen.findByTestId(`nav-${page}`));
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tessivar:locale", "en");
});
afterEach(() => {
  cleanup();
  delete window.webkit;
});

const known = (id: string, source: "app" | "user", hosts: string, extra: object = {}) =>
  ({ id, source, hosts, keyType: "ssh-ed25519", fingerprint: `SHA256:${id}`, marker: null, line: 1, ...extra });

describe("known hosts page", () => {
  it("shows both files, markup in a host field as text, a hashed entry hidden, and the user file read-only", async () => {
    await open("knownHosts", {
      known_hosts_list: () => [
        known("app:1:00", "app", `${EVIL},[h]:2222`, { marker: "@revoked" }),
        known("app:2:01", "app", "|1|abc|def", { line: 2 }),
      ],
    });
    const app = await screen.findByTestId("known-hosts-app");
    expect(within(app).getAllByTestId("known-host-name").map((n) => n.textContent)).toEqual([EVIL, "[h]:2222"]);
    expect(document.querySelector("img[src=x]")).toBeNull();
    expect(within(app).getByTestId("known-host-hashed").textContent).toBe("Hashed entry (host name hidden)");
    expect(within(app).getByTestId("known-host-marker").textContent).toBe("@revoked");
    expect(within(app).getAllByTestId("known-host-forget")).toHaveLength(2);
    expect(screen.getByTestId("known-hosts-user-none").textContent).toBe("The file doesn't exist or is empty");
    fireEvent.change(screen.getByTestId("known-hosts-search"), { target: { value: "nothing-like-this" } });
    expect(screen.getByTestId("known-hosts-app-none").textContent).toBe("Nothing found");
  });

  it("shows the empty state when neither file has keys", async () => {
    await open("knownHosts", { known_hosts_list: () => [] });
    expect((await screen.findByTestId("known-hosts-empty")).textContent).toContain("No keys yet");
  });

  it("after the forget dialog the keyboard is on the Forget button at the entry's place", async () => {
    let listed = [known("app:1:00", "app", "a.example"), known("app:2:00", "app", "b.example", { line: 2 }), known("app:3:00", "app", "c.example", { line: 3 })];
    await open("knownHosts", {
      known_hosts_list: () => listed,
      known_hosts_remove: ({ args }) => { listed = listed.filter((e) => e.id !== args.id); return listed; },
    });
    const app = await screen.findByTestId("known-hosts-app");
    const forgetOf = (host: string) => within(app).getAllByTestId("known-host-row")
      .find((r) => r.textContent?.includes(host))!.querySelector<HTMLElement>('[data-testid="known-host-forget"]')!;
    const ask = async (host: string) => {
      forgetOf(host).focus();
      fireEvent.click(forgetOf(host));
      return screen.findByTestId("known-hosts-forget-dialog");
    };
    // Cancel: back on the same entry.
    fireEvent.click(within(await ask("b.example")).getByTestId("known-hosts-forget-cancel"));
    await waitFor(() => expect(document.activeElement).toBe(forgetOf("b.example")));
    // Forgotten: on the next entry, and on the new last one when the last entry goes.
    fireEvent.click(within(await ask("b.example")).getByTestId("known-hosts-forget-confirm"));
    await waitFor(() => expect(document.activeElement).toBe(forgetOf("c.example")));
    fireEvent.click(within(await ask("c.example")).getByTestId("known-hosts-forget-confirm"));
    await waitFor(() => expect(document.activeElement).toBe(forgetOf("a.example")));
    fireEvent.click(within(await ask("a.example")).getByTestId("known-hosts-forget-confirm"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("known-hosts-search")));
  });

  it("a conflict on forgetting shows the error toast and the file's new state", async () => {
    let listed = [known("app:1:00", "app", "old.example")];
    await open("knownHosts", {
      known_hosts_list: () => listed,
      known_hosts_remove: () => {
        listed = [known("app:1:99", "app", "new.example")];
        throw { kind: "conflict", message: "/data/known_hosts" };
      },
    });
    fireEvent.click(await screen.findByTestId("known-host-forget"));
    const dialog = await screen.findByTestId("known-hosts-forget-dialog");
    expect(within(dialog).getByTestId("known-hosts-forget-text").textContent).toMatch(/^old\.example: on the next connection/);
    fireEvent.click(within(dialog).getByTestId("known-hosts-forget-confirm"));
    await waitFor(() => expect(screen.queryByTestId("known-hosts-forget-dialog")).toBeNull());
    expect(screen.getByTestId("known-host-name").textContent).toBe("new.example");
    expect(screen.getByTestId("toast-text").textContent).toBe("Could not forget the key.");
    expect(calls.find((c) => c.cmd === "known_hosts_remove")!.args).toEqual({ id: "app:1:00" });
  });
});

describe("snippets page", () => {
  it("checks the draft, shows the back end's refusal in the dialog, then adds the snippet", async () => {
    let refuse = true;
    await open("snippets", {
      snippets_list: () => [],
      snippets_save: ({ args }) => {
        if (refuse) throw { kind: "invalidName", message: "snippet name: 1–100 characters, no control characters" };
        return [{ ...(args.snippet as object), id: "0", updatedAt: 1 }];
      },
    });
    await screen.findByTestId("snippets-empty");
    fireEvent.click(screen.getByTestId("snippets-new"));
    const editor = await screen.findByTestId("snippet-editor");
    fireEvent.click(within(editor).getByTestId("snippet-editor-save"));
    expect(within(editor).getByTestId("snippet-editor-name-error").textContent).toBe("Give the snippet a name.");
    expect(within(editor).getByTestId("snippet-editor-command-error").textContent).toBe("The command can't be empty.");
    expect(calls.some((c) => c.cmd === "snippets_save")).toBe(false);

    fireEvent.change(within(editor).getByTestId("snippet-editor-name"), { target: { value: EVIL } });
    fireEvent.change(within(editor).getByTestId("snippet-editor-command"), { target: { value: "uptime\r\n" } });
    fireEvent.click(within(editor).getAllByTestId("snippet-editor-host").find((c) => c.dataset.alias === "db")!);
    fireEvent.click(within(editor).getByTestId("snippet-editor-save"));
    expect((await within(editor).findByTestId("snippet-editor-error")).textContent).toContain("snippet name: 1–100 characters");

    refuse = false;
    fireEvent.click(within(editor).getByTestId("snippet-editor-save"));
    const card = await screen.findByTestId("snippet-card");
    expect(within(card).getByTestId("snippet-name").textContent).toBe(EVIL);
    expect(within(card).getByTestId("snippet-for").textContent).toBe("For: db");
    expect(document.querySelector("img[src=x]")).toBeNull();
    expect(calls.filter((c) => c.cmd === "snippets_save").at(-1)!.args).toEqual({
      snippet: { id: "", name: EVIL, command: "uptime", description: "", hosts: ["db"], updatedAt: 0 },
    });
  });

  it("a failed delete keeps the confirmation open and shows the error toast", async () => {
    await open("snippets", {
      snippets_list: () => [{ id: "0", name: "Disk", command: "df -h", description: "", hosts: [], updatedAt: 1 }],
      snippets_delete: () => { throw { kind: "io", message: "snippets.json: No space left on device" }; },
    });
    fireEvent.click(await screen.findByTestId("snippet-delete"));
    const dialog = await screen.findByTestId("snippet-delete-dialog");
    expect(dialog.textContent).toContain("Delete snippet “Disk”?");
    fireEvent.click(within(dialog).getByTestId("snippet-delete-confirm"));
    await waitFor(() => expect(screen.getByTestId("toast-text").textContent).toBe("Could not delete the snippet."));
    expect(screen.getByTestId("toast-detail").textContent).toBe("Input/output error. snippets.json: No space left on device");
    expect(screen.getByTestId("snippet-delete-dialog")).toBeTruthy();
    expect(calls.find((c) => c.cmd === "snippets_delete")!.args).toEqual({ id: "0" });
  });

  it("shows the load error with Retry", async () => {
    let fail = true;
    await open("snippets", { snippets_list: () => { if (fail) throw { kind: "io", message: "snippets.json: bad" }; return []; } });
    const block = await screen.findByTestId("snippets-error");
    expect(block.textContent).toContain("snippets.json: bad");
    fail = false;
    fireEvent.click(within(block).getByText("Retry"));
    await screen.findByTestId("snippets-empty");
  });
});
