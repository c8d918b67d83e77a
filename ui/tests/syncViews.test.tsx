import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, channelOf, deferred, fakeShell, flush, send, type Answer } from "./fakeShell";
import type { SyncItem, SyncState } from "../src/lib/commands/sync";

const VAULT = { vaultId: "v1", keyVersion: 1, createdAt: 1 };
const STATE = (over: Partial<SyncState> = {}): SyncState => ({
  status: "idle", lastSyncAt: null, lastError: null, vault: VAULT, autoSync: true, items: [], identityFingerprint: null, ...over,
});
const ITEM = (over: Partial<SyncItem>): SyncItem => ({
  id: over.name ?? "i", kind: "sshConfig", name: "config", status: "synced", policy: "sync", updatedAt: null, deviceName: null, ...over,
});
const ME = { deviceId: "11111111-1111-4111-8111-111111111111", name: "desk", platform: "linux", appVersion: "0.2.0", lastSeenAt: null, lastSyncAt: null, current: true, revoked: false };
const LAPTOP = { ...ME, deviceId: "22222222-2222-4222-8222-222222222222", name: "<b>laptop</b>", platform: "macos", current: false, lastSeenAt: 5 };
const ACCOUNT = { signedIn: true, user: { id: "u", email: "a@example.org", name: "", nickname: "" }, server: "https://orvendale.com", deviceId: ME.deviceId, deviceName: "desk" };

async function mount(answers: Record<string, Answer>, lang: "en" | "ru" = "en") {
  fakeShell({ sync_subscribe: () => null, sync_devices: () => [ME], org_list: () => [], account_state: () => ACCOUNT, ...answers });
  vi.resetModules();
  const i18n = await import("../src/i18n/i18n");
  i18n.setLanguagePreference(lang);
  const store = await import("../src/lib/sync/store");
  const workspace = await import("../src/lib/workspace");
  const toasts = await import("../src/lib/toasts");
  const { SyncSection } = await import("../src/views/sync/SyncSection");
  store.startSync();
  render(<SyncSection />);
  return { store, workspace, toasts };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.webkit;
});

const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd);

describe("sync store", () => {
  it("a back end without sync says so instead of loading", async () => {
    await mount({ sync_subscribe: undefined as unknown as Answer });
    expect(await screen.findByTestId("sync-not-built")).toHaveProperty("textContent", "Sync is not available in this build");
    expect(screen.queryByText("Loading…")).toBeNull();
  });

  it("a failed read shows the error and Retry, never Syncing…", async () => {
    let fail = true;
    await mount({ sync_state: () => { if (fail) throw { kind: "io", message: "state.json: unreadable" }; return STATE(); } });
    const error = await screen.findByTestId("sync-load-error");
    expect(error.textContent).toContain("state.json: unreadable");
    expect(screen.queryByText("Syncing…")).toBeNull();
    const { AccountCard } = await import("../src/components/AccountCard");
    const { refreshAccount } = await import("../src/lib/account");
    await refreshAccount();
    const card = render(<AccountCard />);
    expect(within(card.container).getByTestId("account-card-status").textContent).toContain("state.json: unreadable");
    card.unmount();
    fail = false;
    fireEvent.click(screen.getByTestId("sync-retry"));
    await waitFor(() => expect(screen.getByTestId("sync-title").textContent).toBe("Synced"));
  });

  it("events replace the state; progress lives only while syncing; a new lastSyncAt reloads the stores", async () => {
    const { store, workspace } = await mount({
      sync_state: () => STATE({ lastSyncAt: 100 }), ssh_hosts: () => ({ configPath: "/c", warnings: [], hosts: [] }),
      hosts_meta_get: () => ({ hosts: {}, groups: [], updatedAt: 0 }), terminal_settings_get: () => ({}),
    });
    await screen.findByTestId("sync-banner");
    const channel = channelOf(callsOf("sync_subscribe")[0], "onEvent");
    expect(workspace.workspaceStore.get().syncLog).not.toBeNull();
    act(() => send(channel, { type: "state", state: STATE({ status: "syncing", lastSyncAt: 100 }) }));
    act(() => send(channel, { type: "progress", stage: "apply", done: 5, total: 10 }));
    expect(screen.getByTestId("sync-progress").getAttribute("data-percent")).toBe("50");
    expect(screen.getByTestId("sync-stage").textContent).toBe("Applying: 5 of 10");
    expect(callsOf("ssh_hosts")).toHaveLength(0);
    act(() => send(channel, { type: "state", state: STATE({ lastSyncAt: 200 }) }));
    expect(store.syncStore.get().progress).toBeNull();
    await waitFor(() => expect(callsOf("ssh_hosts")).toHaveLength(1));
    expect(callsOf("hosts_meta_get")).toHaveLength(1);
    expect(callsOf("terminal_settings_get")).toHaveLength(1);
    act(() => send(channel, { type: "state", state: STATE({ status: "noVault", vault: null }) }));
    expect(workspace.workspaceStore.get().syncLog).toBeNull();
  });

  it("a report keeps every unchanged item as it was, and an unchanged list whole; the changed item is shown", async () => {
    const items = () => [ITEM({ name: "config" }), ITEM({ name: "conf.d/a" }), ITEM({ kind: "sshKey", name: "id_a" })];
    const { store } = await mount({ sync_state: () => STATE({ items: items() }) });
    await screen.findAllByTestId("sync-item");
    const channel = channelOf(callsOf("sync_subscribe")[0], "onEvent");
    const first = store.syncStore.get().view!.items;
    act(() => send(channel, { type: "state", state: STATE({ status: "syncing", items: items() }) }));
    expect(store.syncStore.get().view!.items).toBe(first);
    const changed = items();
    changed[1] = { ...changed[1], status: "thisPcOnly", policy: "thisPcOnly" };
    act(() => send(channel, { type: "state", state: STATE({ items: changed }) }));
    const now = store.syncStore.get().view!.items;
    expect(now).not.toBe(first);
    expect(now.map((i, n) => i === first[n])).toEqual([true, false, true]);
    const row = screen.getAllByTestId("sync-item").find((r) => r.getAttribute("data-item") === "conf.d/a")!;
    expect(within(row).getByTestId("item-status").textContent).toBe("This PC only");
    // An item gone and one added change the list.
    act(() => send(channel, { type: "state", state: STATE({ items: [...changed.slice(0, 2), ITEM({ name: "conf.d/b" })] }) }));
    expect(store.syncStore.get().view!.items.map((i) => i.name)).toEqual(["config", "conf.d/a", "conf.d/b"]);
    expect(screen.getAllByTestId("sync-item")).toHaveLength(3);
  });

  it("a failed command reads the state again and reports the error where it started", async () => {
    let state = STATE({ lastSyncAt: Date.now() });
    await mount({ sync_state: () => state, sync_now: () => { state = STATE({ status: "offline", lastError: { kind: "network", message: "down" } }); throw { kind: "network", message: "down" }; } });
    fireEvent.click(await screen.findByTestId("sync-now"));
    await waitFor(() => expect(screen.getByTestId("sync-banner").getAttribute("data-status")).toBe("offline"));
    expect(screen.getByTestId("sync-now-error").textContent).toContain("down");
    expect(screen.getByTestId("sync-description").textContent).toBe("Orvendale is unavailable — local files are unchanged");
    expect(screen.getByTestId("sync-now").textContent).toBe("Retry");
  });
});

describe("sync section", () => {
  it("offline before any vault is known: no setup offered, no vault views, Retry asks again", async () => {
    let state = STATE({ status: "offline", vault: null, autoSync: false, lastError: { kind: "serviceUnavailable", message: "down" } });
    await mount({ sync_state: () => state, sync_now: () => { state = STATE({ status: "locked" }); return state; } });
    expect(await screen.findByTestId("sync-how")).toBeTruthy();
    expect(screen.queryByTestId("sync-setup")).toBeNull();
    expect(screen.queryByTestId("sync-items")).toBeNull();
    fireEvent.click(screen.getByTestId("sync-now"));
    await waitFor(() => expect(screen.getByTestId("sync-banner").getAttribute("data-status")).toBe("locked"));
    expect(callsOf("sync_now")).toHaveLength(1);
  });

  it("inactive statuses explain sync; signed out leads to the account", async () => {
    const { workspace } = await mount({ sync_state: () => STATE({ status: "signedOut", vault: null }) });
    expect(await screen.findByTestId("sync-how")).toBeTruthy();
    expect(screen.queryByTestId("sync-items")).toBeNull();
    fireEvent.click(screen.getByTestId("sync-sign-in"));
    expect(workspace.workspaceStore.get().settingsSection).toBe("account");
  });

  it("locked: no switch, the list disabled, change and lock disabled, Delete… enabled; a numbered phrase unlocks", async () => {
    const items = [ITEM({ name: "config" }), ITEM({ kind: "sshKey", name: "id_new", status: "ask", policy: "ask" })];
    await mount({ sync_state: () => STATE({ status: "locked", items }), sync_unlock: () => STATE({ items }) });
    await screen.findByTestId("unlock-form");
    expect(screen.queryByTestId("sync-auto")).toBeNull();
    expect(screen.queryByTestId("sync-attention")).toBeNull();
    for (const el of within(screen.getByTestId("sync-items")).getAllByRole("button").filter((b) => b.getAttribute("role") !== "radio")) {
      expect((el as HTMLButtonElement).disabled).toBe(true);
    }
    expect((screen.getByTestId("policy-select") as HTMLSelectElement).disabled).toBe(true);
    expect((screen.getByTestId("security-change") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId("security-lock") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByTestId("security-reset") as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByTestId("unlock-mode-phrase"));
    const words = "abandon ability able about above absent absorb abstract absurd abuse access accident account accuse achieve acid acoustic acquire across act action actor actress actual".split(" ");
    fireEvent.change(screen.getByTestId("unlock-phrase"), { target: { value: words.slice(0, 23).map((w, i) => `${i + 1}. ${w}`).join("\n") } });
    expect(screen.getByTestId("unlock-words").textContent).toBe("Words: 23 of 24");
    expect((screen.getByTestId("unlock-phrase-submit") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId("unlock-phrase"), { target: { value: words.map((w, i) => `${i + 1}) ${w.toUpperCase()}`).join("  ") } });
    fireEvent.click(screen.getByTestId("unlock-phrase-submit"));
    await waitFor(() => expect(callsOf("sync_unlock")).toHaveLength(1));
    expect(callsOf("sync_unlock")[0].args).toEqual({ recoveryPhrase: words.join(" ") });
    await waitFor(() => expect(screen.getByTestId("sync-title").textContent).toBe("Synced"));
    expect(screen.getByTestId("sync-attention").textContent).toContain("1 key needs a decision");
  });

  it("included config files beyond sync's cap are named in the banner, in both languages", async () => {
    await mount({ sync_state: () => STATE({ includeCap: { limit: 4096, leftOut: 3 } }) });
    await waitFor(() => expect(screen.getByTestId("sync-include-cap").textContent).toBe(
      "Include names more config files than sync takes: 3 files beyond the first 4096 are not synced. The sync log lists them."));
    cleanup();
    await mount({ sync_state: () => STATE({ includeCap: { limit: 4096, leftOut: 1 } }) }, "ru");
    await waitFor(() => expect(screen.getByTestId("sync-include-cap").textContent).toBe(
      "Include подключает больше файлов конфигурации, чем берёт синхронизация: 1 файл сверх первых 4096 не синхронизируется. Они перечислены в журнале синхронизации."));
    cleanup();
    await mount({ sync_state: () => STATE({ includeCap: null }) });
    await waitFor(() => expect(screen.getByTestId("sync-title").textContent).toBe("Synced"));
    expect(screen.queryByTestId("sync-include-cap")).toBeNull();
  });

  it("an item behind a symbolic link stays listed, says why in both languages, and offers no policy", async () => {
    const linked = [
      ITEM({ id: "c", name: "config", status: "notSynced", reason: { code: "symlink", path: "/home/ann/.ssh/config", message: "/home/ann/.ssh/config is a symlink and is not synced" } }),
      ITEM({ id: "k", kind: "sshKey", name: "id_big", status: "notSynced", reason: { code: "unreadable", path: "/home/ann/.ssh/id_big", message: "/home/ann/.ssh/id_big is too large" } }),
      ITEM({ id: "s", name: "config.d/work" }),
    ];
    for (const [lang, badge, symlink, unreadable] of [
      ["en", "Not synced", "/home/ann/.ssh/config is a symlink and is not synced", "Not read: /home/ann/.ssh/id_big is too large"],
      ["ru", "Не синхронизируется", "/home/ann/.ssh/config — символическая ссылка, она не синхронизируется", "Не прочитан: /home/ann/.ssh/id_big is too large"],
    ] as const) {
      await mount({ sync_state: () => STATE({ items: linked }) }, lang);
      const row = (id: string) => document.querySelector(`[data-testid="sync-item"][data-item="${id}"]`) as HTMLElement;
      await waitFor(() => expect(row("c")).not.toBeNull());
      expect(within(row("c")).getByTestId("item-status").textContent).toBe(badge);
      expect(within(row("c")).getByTestId("sync-item-reason").textContent).toBe(symlink);
      expect(within(row("k")).getByTestId("sync-item-reason").textContent).toBe(unreadable);
      expect(within(row("c")).queryByTestId("policy-select")).toBeNull();
      expect(within(row("s")).getByTestId("policy-select")).toBeTruthy();
      expect(within(row("s")).queryByTestId("sync-item-reason")).toBeNull();
      expect(screen.queryByTestId("sync-attention")).toBeNull();
      cleanup();
    }
  });

  it("a long list draws the rows near the view: a row scrolled to shows its current status, and the focused row stays drawn", async () => {
    const name = (n: number) => `conf.d/h${String(n).padStart(3, "0")}`;
    const items = Array.from({ length: 400 }, (_, i) => ITEM({ name: name(i + 1) }));
    await mount({ sync_state: () => STATE({ items }) });
    const row = (n: number) => document.querySelector(`[data-testid="sync-item"][data-item="${name(n)}"]`) as HTMLElement | null;
    await waitFor(() => expect(row(1)).not.toBeNull());
    expect(row(399)).toBeNull();
    expect(screen.getByTestId("sync-items-count").textContent).toBe("400");
    // A change of a row out of view, then the list scrolled to its end (the page scrolls: the
    // list's top goes up past the view's).
    const changed = items.map((i) => (i.name === name(399) ? { ...i, status: "thisPcOnly" as const, policy: "thisPcOnly" as const } : i));
    act(() => send(channelOf(callsOf("sync_subscribe")[0], "onEvent"), { type: "state", state: STATE({ items: changed }) }));
    const list = screen.getByTestId("sync-item-list");
    const scrollTo = (y: number) => {
      vi.spyOn(list, "getBoundingClientRect").mockReturnValue(new DOMRect(0, -y, 700, parseFloat(list.style.height)));
      act(() => { fireEvent.scroll(window); });
    };
    scrollTo(parseFloat(list.style.height) - 300);
    const last = row(399)!;
    expect(within(last).getByTestId("item-status").textContent).toBe("This PC only");
    expect(within(last).getByTestId("policy-select")).toHaveProperty("value", "thisPcOnly");
    expect([last.getAttribute("aria-posinset"), last.getAttribute("aria-setsize")]).toEqual(["399", "400"]);
    expect(row(2)).toBeNull();
    // The keyboard on a row's menu: scrolled away, the row and the ones beside it stay.
    const select = within(last).getByTestId("policy-select");
    act(() => select.focus());
    scrollTo(0);
    expect(row(2)).not.toBeNull();
    expect(document.activeElement).toBe(select);
    expect(row(398)).not.toBeNull();
    expect(row(300)).toBeNull();
  });

  it("Lock leaves the keyboard on the password field, Unlock on the banner's button, which keeps it through the pass that follows", async () => {
    await mount({ sync_state: () => STATE(), sync_lock: () => STATE({ status: "locked" }), sync_unlock: () => STATE({ status: "syncing" }) });
    const lock = await screen.findByTestId("security-lock");
    lock.focus();
    fireEvent.click(lock);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("unlock-password")));
    fireEvent.change(screen.getByTestId("unlock-password"), { target: { value: "secret" } });
    fireEvent.submit(screen.getByTestId("unlock-form"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("sync-running")));
    expect(screen.getByTestId("sync-running").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(screen.getByTestId("sync-running"));
    expect(callsOf("sync_now")).toHaveLength(0);
    act(() => send(channelOf(callsOf("sync_subscribe")[0], "onEvent"), { type: "state", state: STATE() }));
    expect(document.activeElement).toBe(screen.getByTestId("sync-now"));
  });

  it("a wrong password stays in the unlock form", async () => {
    await mount({ sync_state: () => STATE({ status: "locked" }), sync_unlock: () => { throw { kind: "wrongPassword", message: "wrong password" }; } });
    fireEvent.change(await screen.findByTestId("unlock-password"), { target: { value: "nope" } });
    fireEvent.click(screen.getByTestId("unlock-submit"));
    expect((await screen.findByTestId("unlock-error")).textContent).toContain("Wrong password or recovery phrase.");
    expect((screen.getByTestId("unlock-password") as HTMLInputElement).value).toBe("nope");
  });

  it("the automatic-sync switch and a policy select go through the back end", async () => {
    const items = [ITEM({ kind: "sshKey", name: "id_work" })];
    await mount({
      sync_state: () => STATE({ items }), sync_set_auto: ({ args }) => STATE({ items, autoSync: args.enabled as boolean }),
      sync_set_policy: () => { throw { kind: "invalidName", message: "SSH key: bad" }; },
    });
    fireEvent.click(await screen.findByTestId("sync-auto"));
    await waitFor(() => expect(screen.getByTestId("sync-last").textContent).toContain("automatic sync is off"));
    expect(callsOf("sync_set_auto")[0].args).toEqual({ enabled: false });
    const select = screen.getByTestId("policy-select") as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["sync", "thisPcOnly", "ask"]);
    fireEvent.change(select, { target: { value: "thisPcOnly" } });
    await waitFor(() => expect(callsOf("sync_set_policy")).toHaveLength(1));
    expect(callsOf("sync_set_policy")[0].args).toEqual({ kind: "sshKey", name: "id_work", policy: "thisPcOnly" });
    await waitFor(() => expect(callsOf("sync_state").length).toBeGreaterThan(1));
  });

  it("the attention filter with nothing left says all is resolved", async () => {
    await mount({ sync_state: () => STATE({ items: [ITEM({})] }) });
    fireEvent.click(await screen.findByTestId("sync-filter-attention"));
    expect(screen.getByTestId("sync-items-none").textContent).toBe("All resolved — nothing is waiting for you.");
  });
});

describe("conflict editor", () => {
  const conflictItem = ITEM({ id: "c1", kind: "hostMeta", name: "hosts-meta.json", status: "conflict", deviceName: "laptop" });
  it("compares, drafts with markers, and saves only a text without markers", async () => {
    const record = { name: "hosts-meta.json", local: "a\nb\nc\n", remote: "a\nB\nc\n", base: null };
    await mount({
      sync_state: () => STATE({ items: [conflictItem] }), sync_conflict: () => record,
      sync_resolve: ({ args }) => { if (args.text === "bad") throw { kind: "other", message: "the merged text is not valid JSON" }; return STATE(); },
    });
    fireEvent.click(await screen.findByTestId("sync-resolve"));
    const dialog = await screen.findByTestId("conflict-dialog");
    await within(dialog).findByTestId("conflict-table");
    expect(within(dialog).getByTestId("conflict-stats").textContent).toBe("Lines that differ: here 1, in the vault 1");
    expect(within(dialog).getByText("Vault · laptop")).toBeTruthy();
    fireEvent.click(within(dialog).getByTestId("conflict-view-merge"));
    expect(within(dialog).queryByTestId("merge-start-base")).toBeNull();
    expect(within(dialog).getByTestId("merge-markers-hint")).toBeTruthy();
    expect((within(dialog).getByTestId("conflict-save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(dialog).getByTestId("merge-text"), { target: { value: "a\n=======\nc\n" } });
    expect((within(dialog).getByTestId("conflict-save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(dialog).getByTestId("merge-text"), { target: { value: "bad" } });
    fireEvent.click(within(dialog).getByTestId("conflict-save"));
    expect((await within(dialog).findByTestId("conflict-error")).textContent).toContain("the merged text is not valid JSON");
    expect((within(dialog).getByTestId("merge-text") as HTMLTextAreaElement).value).toBe("bad");
    fireEvent.click(within(dialog).getByTestId("merge-start-remote"));
    fireEvent.click(within(dialog).getByTestId("conflict-save"));
    await waitFor(() => expect(screen.queryByTestId("conflict-dialog")).toBeNull());
    expect(callsOf("sync_resolve").at(-1)!.args).toEqual({ itemId: "c1", choice: "merged", text: "a\nB\nc\n" });
  });

  it("equal texts can be saved at once; keys offer no merge; a late answer after closing is dropped", async () => {
    const key = ITEM({ id: "k1", kind: "sshKey", name: "id_ed25519", status: "conflict" });
    const late = deferred<unknown>();
    await mount({
      sync_state: () => STATE({ items: [conflictItem, key] }),
      sync_conflict: ({ args }) => (args.itemId === "k1" ? late.promise : { name: "x", local: "same\n", remote: "same\n", base: "old\n" }),
    });
    const [first, second] = await screen.findAllByTestId("sync-resolve");
    fireEvent.click(first); // the key sorts first
    let dialog = await screen.findByTestId("conflict-dialog");
    expect(within(dialog).queryByTestId("conflict-view")).toBeNull();
    expect((within(dialog).getByTestId("conflict-local") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByTestId("conflict-later"));
    await waitFor(() => expect(screen.queryByTestId("conflict-dialog")).toBeNull());
    late.resolve({ name: "id", local: "a", remote: "b", base: null });
    await flush();
    fireEvent.click(second);
    dialog = await screen.findByTestId("conflict-dialog");
    await within(dialog).findByTestId("conflict-view");
    fireEvent.click(within(dialog).getByTestId("conflict-view-merge"));
    expect((within(dialog).getByTestId("merge-text") as HTMLTextAreaElement).value).toBe("same\n");
    expect((within(dialog).getByTestId("conflict-save") as HTMLButtonElement).disabled).toBe(false);
    expect(within(dialog).getByTestId("merge-start-base")).toBeTruthy();
  });
});

describe("missing file", () => {
  it("sends the chosen action and shows its toast; the settled item's list takes the keyboard", async () => {
    const gone = ITEM({ id: "m1", kind: "sshKey", name: "id_old", status: "missingLocal" });
    const { toasts } = await mount({ sync_state: () => STATE({ items: [gone] }), sync_missing: () => STATE() });
    const opener = await screen.findByTestId("sync-what-to-do");
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByTestId("missing-dialog");
    // It opens on its chosen action.
    await waitFor(() => expect(document.activeElement).toBe(within(dialog).getByTestId("missing-restore")));
    expect(within(dialog).getByTestId("missing-confirm").textContent).toBe("Restore the file");
    fireEvent.click(within(dialog).getByTestId("missing-deleteEverywhere"));
    expect(within(dialog).getByTestId("missing-confirm").textContent).toBe("Delete everywhere");
    fireEvent.click(within(dialog).getByTestId("missing-confirm"));
    await waitFor(() => expect(screen.queryByTestId("missing-dialog")).toBeNull());
    expect(callsOf("sync_missing")[0].args).toEqual({ itemId: "m1", action: "deleteEverywhere" });
    expect(toasts.toastStore.get().toasts.at(-1)!.text).toBe("~/.ssh/id_old deleted from the vault");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTestId("sync-items")));
  });
  it("its choices are one Tab stop moved by the arrow keys, wrapping", async () => {
    const gone = ITEM({ id: "m1", kind: "sshKey", name: "id_old", status: "missingLocal" });
    await mount({ sync_state: () => STATE({ items: [gone] }) });
    fireEvent.click(await screen.findByTestId("sync-what-to-do"));
    const dialog = await screen.findByTestId("missing-dialog");
    const card = (a: string) => within(dialog).getByTestId(`missing-${a}`);
    expect(["restore", "stopSyncing", "deleteEverywhere"].map((a) => card(a).tabIndex)).toEqual([0, -1, -1]);
    card("restore").focus();
    fireEvent.keyDown(card("restore"), { key: "ArrowDown" });
    await waitFor(() => expect(document.activeElement).toBe(card("stopSyncing")));
    expect(card("stopSyncing").getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(card("stopSyncing"), { key: "ArrowRight" });
    await waitFor(() => expect(document.activeElement).toBe(card("deleteEverywhere")));
    fireEvent.keyDown(card("deleteEverywhere"), { key: "ArrowDown" });
    await waitFor(() => expect(document.activeElement).toBe(card("restore")));
    fireEvent.keyDown(card("restore"), { key: "ArrowUp" });
    await waitFor(() => expect(document.activeElement).toBe(card("deleteEverywhere")));
    expect(within(dialog).getByTestId("missing-confirm").textContent).toBe("Delete everywhere");
    expect(["restore", "stopSyncing", "deleteEverywhere"].map((a) => card(a).tabIndex)).toEqual([-1, -1, 0]);
  });
});

describe("devices", () => {
  it("only this computer: its badge and no Revoke", async () => {
    await mount({ sync_state: () => STATE() });
    const rows = await screen.findAllByTestId("device-row");
    expect(rows).toHaveLength(1);
    expect(rows[0].textContent).toContain("This computer");
    expect(within(rows[0]).queryByTestId("device-revoke")).toBeNull();
    expect(within(rows[0]).getByTestId("device-line").textContent).toBe("Linux · v0.2.0 · synced never");
  });

  it("revokes another device, shows names as text, and keeps a failure in the dialog", async () => {
    let fail = true;
    await mount({
      sync_state: () => STATE(), sync_devices: () => [ME, LAPTOP],
      sync_device_revoke: () => { if (fail) throw { kind: "network", message: "offline" }; return [ME, { ...LAPTOP, revoked: true }]; },
    });
    const rows = await screen.findAllByTestId("device-row");
    expect(rows[1].querySelector("b")).toBeNull();
    expect(within(rows[1]).getByTestId("device-name").textContent).toBe("<b>laptop</b>");
    expect(within(rows[1]).getByTestId("device-icon-laptop")).toBeTruthy();
    fireEvent.click(within(rows[1]).getByTestId("device-revoke"));
    fireEvent.click(await screen.findByTestId("revoke-confirm"));
    expect((await screen.findByTestId("revoke-error")).textContent).toContain("offline");
    fail = false;
    fireEvent.click(screen.getByTestId("revoke-confirm"));
    await waitFor(() => expect(screen.queryByTestId("revoke-dialog")).toBeNull());
    expect(callsOf("sync_device_revoke").at(-1)!.args).toEqual({ deviceId: LAPTOP.deviceId });
    const after = screen.getAllByTestId("device-row");
    expect(after[1].textContent).toContain("Revoked");
    expect(within(after[1]).queryByTestId("device-revoke")).toBeNull();
  });

  it("a back end without the device list says so", async () => {
    await mount({ sync_state: () => STATE(), sync_devices: undefined as unknown as Answer });
    expect((await screen.findByTestId("devices-error")).textContent).toContain("Sync is not available in this build");
  });
});

describe("vault setup and security", () => {
  it("reveals problems on the first submit, shows the phrase once, and Done waits for the box", async () => {
    const phrase = Array.from({ length: 24 }, (_, i) => `word${"abcdefghijklmnopqrstuvwx"[i]}`).join(" ");
    const { toasts } = await mount({ sync_state: () => STATE({ status: "noVault", vault: null }), sync_setup: () => ({ state: STATE({ status: "syncing" }), recoveryPhrase: phrase }) });
    fireEvent.click(await screen.findByTestId("sync-setup"));
    const create = await screen.findByTestId("setup-create");
    fireEvent.change(screen.getByTestId("setup-password"), { target: { value: "short" } });
    fireEvent.click(create);
    expect(screen.getByTestId("setup-weak")).toBeTruthy();
    expect((create as HTMLButtonElement).disabled).toBe(true);
    expect(callsOf("sync_setup")).toHaveLength(0);
    fireEvent.change(screen.getByTestId("setup-password"), { target: { value: "Kv7#pLm2!xQz" } });
    fireEvent.change(screen.getByTestId("setup-again"), { target: { value: "Kv7#pLm2!xQ" } });
    expect(screen.getByTestId("setup-mismatch").textContent).toBe("Passwords don't match.");
    fireEvent.change(screen.getByTestId("setup-again"), { target: { value: "Kv7#pLm2!xQz" } });
    fireEvent.click(screen.getByTestId("setup-create"));
    const words = await screen.findAllByTestId("setup-word");
    expect(words.map((w) => w.textContent)).toEqual(phrase.split(" "));
    expect(callsOf("sync_setup")[0].args).toEqual({ password: "Kv7#pLm2!xQz" });
    fireEvent.keyDown(screen.getByTestId("setup-phrase"), { key: "Escape" });
    expect(screen.getByTestId("setup-phrase")).toBeTruthy();
    const done = screen.getByTestId("setup-done") as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    fireEvent.click(screen.getByTestId("setup-saved"));
    fireEvent.click(done);
    await waitFor(() => expect(screen.queryByTestId("setup-phrase")).toBeNull());
    expect(toasts.toastStore.get().toasts.at(-1)!.text).toBe("Sync is on — the first sync is already running");
    expect(document.body.textContent).not.toContain("wordx");
  });

  it("a vault that exists elsewhere keeps the password step with the error", async () => {
    await mount({ sync_state: () => STATE({ status: "noVault", vault: null }), sync_setup: () => { throw { kind: "vaultExists", message: "a vault exists" }; } });
    fireEvent.click(await screen.findByTestId("sync-setup"));
    fireEvent.change(await screen.findByTestId("setup-password"), { target: { value: "Kv7#pLm2!xQz" } });
    fireEvent.change(screen.getByTestId("setup-again"), { target: { value: "Kv7#pLm2!xQz" } });
    fireEvent.click(screen.getByTestId("setup-create"));
    expect((await screen.findByTestId("setup-error")).textContent).toContain("unlock it with your password");
    expect(screen.queryByTestId("setup-phrase")).toBeNull();
  });

  it("the change dialog refuses the same password and a differing repeat", async () => {
    await mount({ sync_state: () => STATE(), sync_change_password: () => null });
    fireEvent.click(await screen.findByTestId("security-change"));
    fireEvent.change(await screen.findByTestId("change-current"), { target: { value: "Kv7#pLm2!xQz" } });
    fireEvent.change(screen.getByTestId("change-next"), { target: { value: "Kv7#pLm2!xQz" } });
    fireEvent.change(screen.getByTestId("change-confirm"), { target: { value: "Kv7#pLm2!xQz" } });
    expect(screen.getByTestId("change-same").textContent).toBe("The new password is the same as the current one.");
    expect((screen.getByTestId("change-submit") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId("change-next"), { target: { value: "Rb4$nTw9&yUe" } });
    expect(screen.getByTestId("change-mismatch")).toBeTruthy();
    fireEvent.change(screen.getByTestId("change-confirm"), { target: { value: "Rb4$nTw9&yUe" } });
    fireEvent.click(screen.getByTestId("change-submit"));
    await waitFor(() => expect(screen.queryByTestId("change-dialog")).toBeNull());
    expect(callsOf("sync_change_password")[0].args).toEqual({ current: "Kv7#pLm2!xQz", next: "Rb4$nTw9&yUe" });
  });

  it.each([
    ["en", "delete", true],
    ["ru", "DELETE", false],
    ["ru", " удалить ", true],
  ] as const)("the delete word in %s: %s enables: %s", async (lang, typed, enabled) => {
    await mount({ sync_state: () => STATE() }, lang);
    fireEvent.click(await screen.findByTestId("security-reset"));
    fireEvent.change(await screen.findByTestId("reset-word"), { target: { value: typed } });
    expect((screen.getByTestId("reset-confirm") as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it("warns the only key holder first, then about every affected organization", async () => {
    const org = (name: string, over: object) => ({
      orgId: name, name, slug: name, exists: true, joined: true, unlocked: true, canEdit: true, keyCount: 0, pendingMembers: [], keyChanged: false, keyHolders: 2, ...over,
    });
    await mount({
      sync_state: () => STATE(), sync_reset_vault: () => STATE({ status: "noVault", vault: null }), org_keys: () => [],
      org_list: () => [org("Acme", { keyHolders: 1 }), org("Beta", {}), org("Gamma", { exists: false })],
    });
    fireEvent.click(await screen.findByTestId("security-reset"));
    const warning = await screen.findByTestId("reset-orgs");
    const paragraphs = [...warning.querySelectorAll("p")].map((p) => p.getAttribute("data-testid"));
    expect(paragraphs).toEqual(["reset-last-holder", "reset-affected"]);
    expect(screen.getByTestId("reset-last-holder").textContent).toContain("vault key of “Acme”");
    expect(screen.getByTestId("reset-affected").textContent).toContain("(“Acme”, “Beta”)");
    fireEvent.change(screen.getByTestId("reset-word"), { target: { value: "DELETE" } });
    fireEvent.click(screen.getByTestId("reset-confirm"));
    await waitFor(() => expect(screen.getByTestId("sync-title").textContent).toBe("Sync is not set up"));
  });
});
