import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, fakeShell } from "./fakeShell";
import type { SyncItem, SyncState } from "../src/lib/commands/sync";

const ACCOUNT = { signedIn: true, user: { id: "u", email: "ada@example.org", name: "Ada", nickname: "" }, server: "https://orvendale.com", deviceId: "d", deviceName: "desk" };
const STATE = (over: Partial<SyncState> = {}): SyncState => ({
  status: "idle", lastSyncAt: null, lastError: null, vault: { vaultId: "v", keyVersion: 1, createdAt: 0 }, autoSync: true, items: [], identityFingerprint: null, ...over,
});
const ITEM = (over: Partial<SyncItem>): SyncItem => ({
  id: over.name ?? "i", kind: "sshKey", name: "id_ed25519", status: "synced", policy: "sync", updatedAt: null, deviceName: null, ...over,
});

async function load(answers: Record<string, () => unknown> = {}) {
  fakeShell({ account_state: () => ACCOUNT, sync_subscribe: () => null, ...answers });
  vi.resetModules();
  (await import("../src/i18n/i18n")).setLanguagePreference("en");
  const account = await import("../src/lib/account");
  const store = await import("../src/lib/sync/store");
  const workspace = await import("../src/lib/workspace");
  await account.refreshAccount();
  return { account, store, workspace };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe("sync in the account card, the settings navigation and the keychain", () => {
  it("the account card follows the sync state, and says when this build has no sync", async () => {
    const { store } = await load();
    const { AccountCard } = await import("../src/components/AccountCard");
    render(<AccountCard />);
    expect(screen.getByTestId("account-card-status").textContent).toBe("Syncing…");
    act(() => store.applySyncState(STATE({ items: [ITEM({ status: "conflict" }), ITEM({ name: "b", status: "ask" })] })));
    expect(screen.getByTestId("account-card-status").textContent).toBe("Needs a decision: 2");
    expect(screen.getByTestId("account-card-dot").getAttribute("data-tone")).toBe("warn");
    act(() => store.applySyncState(STATE({ status: "error" })));
    expect(screen.getByTestId("account-card-dot").getAttribute("data-tone")).toBe("error");
    act(() => store.syncStore.set({ notBuilt: true }));
    expect(screen.getByTestId("account-card-status").textContent).toBe("Sync is not available in this build yet");
  });

  it("the navigation hint counts decisions, else marks offline and error", async () => {
    const { store } = await load();
    const { SettingsPage } = await import("../src/views/settings/SettingsPage");
    render(<SettingsPage />);
    expect(screen.queryByTestId("settings-hint-sync")).toBeNull();
    act(() => store.applySyncState(STATE({ status: "offline", items: [ITEM({ status: "missingLocal" })] })));
    expect(screen.getByTestId("settings-hint-sync").textContent).toBe("1 need a decision");
    act(() => store.applySyncState(STATE({ status: "offline" })));
    expect(screen.getByTestId("settings-hint-sync").textContent).toBe("(offline)");
    act(() => store.applySyncState(STATE({ status: "idle" })));
    expect(screen.queryByTestId("settings-hint-sync")).toBeNull();
  });

  it("the key row: hidden while inactive, a decision for ask, a link for conflicts", async () => {
    const { store, workspace } = await load({ sync_set_policy: () => STATE({ items: [ITEM({ name: "id_new" })] }) });
    const { KeySyncRow } = await import("../src/views/sync/KeySyncRow");
    const view = render(<KeySyncRow name="id_new" />);
    expect(screen.queryByTestId("key-sync-row")).toBeNull();
    act(() => store.applySyncState(STATE({ status: "locked" })));
    expect(screen.getByTestId("key-sync-row").textContent).toContain("Vault is locked");
    act(() => store.applySyncState(STATE({ items: [ITEM({ name: "id_new", status: "ask", policy: "ask" })] })));
    fireEvent.click(screen.getByTestId("decide-local"));
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === "sync_set_policy" && c.args.policy === "thisPcOnly")).toBe(true));
    view.rerender(<KeySyncRow name="id_other" />);
    expect(screen.getByTestId("key-sync-row").textContent).toContain("Not checked yet");
    act(() => store.applySyncState(STATE({ items: [ITEM({ name: "id_other", status: "conflict" })] })));
    fireEvent.click(screen.getByTestId("key-sync-resolve"));
    expect(workspace.workspaceStore.get().settingsSection).toBe("sync");
  });
});
