import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, fakeShell, type Answer } from "./fakeShell";
import type { OrgEntry, OrgKey } from "../src/lib/commands/orgs";

const ACCOUNT = { signedIn: true, user: { id: "u", email: "a@example.org", name: "", nickname: "" }, server: "https://orvendale.com", deviceId: "d", deviceName: "desk" };
const SYNC = { status: "idle", lastSyncAt: null, lastError: null, vault: { vaultId: "v", keyVersion: 1, createdAt: 0 }, autoSync: true, items: [], identityFingerprint: "ABCD 1234 ABCD 1234 ABCD 1234 ABCD 1234" };
const ORG = (over: Partial<OrgEntry>): OrgEntry => ({
  orgId: "o-" + (over.name ?? "Acme"), name: "Acme", slug: "acme", exists: true, joined: true, unlocked: true, canEdit: true, keyCount: 1,
  pendingMembers: [], keyChanged: false, keyHolders: 2, ...over,
});
const KEY: OrgKey = { itemId: "k1", name: "deploy", algorithm: "ssh-ed25519", fingerprint: "SHA256:abc", comment: "ci", addedBy: "", updatedAt: Date.now(), installedAs: null };
const LOCAL = {
  dir: "/home/u/.ssh", defaultComment: "u@desk",
  keys: [
    { name: "deploy", privatePath: "/h/deploy", publicPath: "/h/deploy.pub", kind: "ed25519", algorithm: "ssh-ed25519", bits: 256, fingerprint: "SHA256:abc", comment: "", publicKey: "", encrypted: false, format: "openssh", modified: 0, usedBy: [] },
    { name: "id_work", privatePath: "/h/id_work", publicPath: "/h/id_work.pub", kind: "ed25519", algorithm: "ssh-ed25519", bits: 256, fingerprint: "SHA256:w", comment: "", publicKey: "", encrypted: true, format: "openssh", modified: 0, usedBy: [] },
    { name: "only_pub", privatePath: null, publicPath: "/h/only_pub.pub", kind: "ed25519", algorithm: "ssh-ed25519", bits: 256, fingerprint: "SHA256:p", comment: "", publicKey: "", encrypted: null, format: "openssh", modified: 0, usedBy: [] },
  ],
};

async function mount(answers: Record<string, Answer>, sync: object = SYNC) {
  fakeShell({ account_state: () => ACCOUNT, sync_state: () => sync, sync_subscribe: () => null, org_keys: () => [KEY], ...answers });
  vi.resetModules();
  const i18n = await import("../src/i18n/i18n");
  i18n.setLanguagePreference("en");
  const account = await import("../src/lib/account");
  const syncStore = await import("../src/lib/sync/store");
  const orgs = await import("../src/lib/orgs/store");
  const toasts = await import("../src/lib/toasts");
  await account.refreshAccount();
  await syncStore.readSyncState();
  const { OrgsSection } = await import("../src/views/orgs/OrgsSection");
  render(<OrgsSection />);
  return { account, orgs, toasts };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  delete window.webkit;
});
const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd);

describe("organizations section", () => {
  it("a back end without organizations says so, without Retry", async () => {
    await mount({});
    expect((await screen.findByTestId("orgs-error")).textContent).toBe("Organizations are not available in this build");
    expect(screen.queryByTestId("orgs-retry")).toBeNull();
  });

  it("cards in stage order with their actions; names stay text", async () => {
    await mount({
      org_list: () => [
        ORG({ name: "Zeta none", exists: false }), ORG({ name: "<i>Beta</i>" }), ORG({ name: "Alpha changed", keyChanged: true }),
        ORG({ name: "Wait", unlocked: false }), ORG({ name: "Lost", unlocked: false, keyHolders: 0 }), ORG({ name: "Outside", joined: false, unlocked: false }),
      ],
      org_vault_join: ({ args }) => ORG({ orgId: args.orgId as string, name: "Outside", unlocked: false }),
    });
    const cards = await screen.findAllByTestId("org-card");
    expect(cards.map((c) => c.getAttribute("data-stage"))).toEqual(["keyChanged", "ready", "orphaned", "waiting", "notJoined", "none"]);
    expect(cards[1].querySelector("i")).toBeNull();
    expect(within(cards[1]).getByTestId("org-name").textContent).toBe("<i>Beta</i>");
    expect(within(cards[2]).getByTestId("org-recreate")).toBeTruthy();
    expect(within(cards[3]).getByTestId("org-fingerprint-compact")).toBeTruthy();
    expect(within(cards[4]).getByTestId("org-action").textContent).toBe("Join");
    expect(within(cards[5]).getByTestId("org-action").textContent).toBe("Create vault");
    expect(screen.getByTestId("org-fingerprint-value").textContent).toBe(SYNC.identityFingerprint);
    fireEvent.click(within(cards[4]).getByTestId("org-action"));
    await waitFor(() => expect(screen.getAllByTestId("org-card").map((c) => c.getAttribute("data-stage"))).toContain("waiting"));
    expect(callsOf("org_vault_join")[0].args).toEqual({ orgId: "o-Outside" });
  });

  it("a Key lost card always offers Recreate vault…, whoever sees it", async () => {
    await mount({ org_list: () => [ORG({ name: "Lost", unlocked: false, keyHolders: 0, canEdit: false })] });
    const card = await screen.findByTestId("org-card");
    expect(card.getAttribute("data-stage")).toBe("orphaned");
    expect(within(card).getByTestId("org-stage").textContent).toBe("Key lost");
    fireEvent.click(within(card).getByTestId("org-recreate"));
    expect((await screen.findByTestId("org-recreate-dialog")).textContent).toContain("Recreate the vault of “Lost”?");
  });

  it("a locked personal vault asks to unlock first instead of showing the fingerprint", async () => {
    await mount({ org_list: () => [] }, { ...SYNC, status: "locked" });
    expect((await screen.findByTestId("orgs-vault-first")).textContent).toContain("Unlock your personal sync vault");
    expect(screen.queryByTestId("org-fingerprint")).toBeNull();
    expect(await screen.findByTestId("orgs-empty")).toBeTruthy();
  });

  it("approval sends exactly the member and fingerprint that were shown", async () => {
    const member = { userId: "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", name: "", fingerprint: "1111 2222", status: "changed" as const, oldFingerprint: "9999 8888" };
    const other = { ...member, userId: "ffffffff-bbbb-4ccc-8ddd-eeeeeeeeeeee", name: "Bob", status: "new" as const, oldFingerprint: null };
    let list = [ORG({ pendingMembers: [member, other] })];
    await mount({
      org_list: () => list,
      org_vault_sync: ({ args }) => ORG({ pendingMembers: (args.approve as unknown[]).length ? [other] : [member, other] }),
    });
    const rows = await screen.findAllByTestId("org-member");
    expect(within(rows[0]).getByTestId("org-member-name").textContent).toBe("Member aaaaaaaa");
    expect(rows[0].textContent).toContain("Another key was verified before: 9999 8888");
    fireEvent.click(within(rows[0]).getByTestId("org-verify"));
    const dialog = await screen.findByTestId("org-approve-dialog");
    expect(within(dialog).getByTestId("org-approve-changed").textContent).toContain("(was 9999 8888)");
    list = [];
    fireEvent.click(within(dialog).getByTestId("org-approve-dialog-confirm"));
    await waitFor(() => expect(screen.queryByTestId("org-approve-dialog")).toBeNull());
    expect(callsOf("org_vault_sync")[0].args).toEqual({ orgId: "o-Acme", approve: [{ userId: member.userId, fingerprint: "1111 2222" }] });
    expect(screen.getAllByTestId("org-member")).toHaveLength(1);
  });

  it("a refused approval stays in its dialog", async () => {
    const member = { userId: "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", name: "Ann", fingerprint: "1111", status: "new" as const, oldFingerprint: null };
    await mount({ org_list: () => [ORG({ pendingMembers: [member] })], org_vault_sync: () => { throw { kind: "memberKeyChanged", message: "changed" }; } });
    fireEvent.click(await screen.findByTestId("org-verify"));
    fireEvent.click(await screen.findByTestId("org-approve-dialog-confirm"));
    expect((await screen.findByTestId("org-approve-dialog-error")).textContent).toContain("The member's key changed after verification");
  });
});

describe("organization keys", () => {
  it("installs a key: only its row changes, the toast shows the answered path", async () => {
    const { toasts } = await mount({
      org_list: () => [ORG({})], org_keys: () => [KEY, { ...KEY, itemId: "k2", name: "other" }],
      org_key_install: () => ({ path: "/home/u/.ssh/acme_deploy" }),
    });
    const rows = await screen.findAllByTestId("org-key");
    expect(rows[0].textContent).toContain("Added by a member");
    fireEvent.click(within(rows[0]).getByTestId("org-key-install"));
    await waitFor(() => expect(within(screen.getAllByTestId("org-key")[0]).getByTestId("org-key-installed")).toBeTruthy());
    expect(within(screen.getAllByTestId("org-key")[1]).getByTestId("org-key-install")).toBeTruthy();
    expect(toasts.toastStore.get().toasts.at(-1)!.text).toBe("Key installed: /home/u/.ssh/acme_deploy");
  });

  it("names who added a key: you, the member's name, the account id only when nothing names it", async () => {
    const member = { userId: "m-2", name: "Dana", fingerprint: "F", status: "known" as const, oldFingerprint: null };
    await mount({
      org_list: () => [ORG({ pendingMembers: [member] })],
      org_keys: () => [{ ...KEY, addedBy: "u" }, { ...KEY, itemId: "k2", name: "b", addedBy: "m-2" }, { ...KEY, itemId: "k3", name: "c", addedBy: "3f2b8c1e-0000" }],
    });
    await screen.findAllByTestId("org-key");
    const added = screen.getAllByTestId("org-key-added").map((e) => e.textContent!.split(" · ")[0]);
    expect(added).toEqual(["Added by you", "Added by Dana", "Added by 3f2b8c1e-0000"]);
  });

  it("one label per key type: the add-key dialog and the key rows say the same", async () => {
    const ed = { ...LOCAL.keys[0], name: "id_new", kind: "Ed25519", bits: 256 };
    const ec = { ...LOCAL.keys[0], name: "id_ec", kind: "ECDSA", algorithm: "ecdsa-sha2-nistp256", bits: 256 };
    await mount({
      org_list: () => [ORG({})], ssh_keys_list: () => ({ ...LOCAL, keys: [ed, ec] }),
      org_keys: () => [KEY, { ...KEY, itemId: "k2", name: "e", algorithm: "ecdsa-sha2-nistp256" }],
    });
    const rows = await screen.findAllByTestId("org-key");
    const rowLabels = rows.map((r) => r.querySelector('[data-testid="org-key-name"]')!.nextElementSibling!.textContent);
    fireEvent.click(screen.getByTestId("org-key-add"));
    const choices = await screen.findAllByTestId("org-add-choice");
    const dialogLabels = choices.map((c) => c.querySelector('[data-testid="badge"], span + span')?.textContent);
    expect(rowLabels).toEqual(["Ed25519", "ECDSA 256"]);
    expect(dialogLabels).toEqual(rowLabels);
  });

  it("a member who is not an editor gets install buttons only", async () => {
    await mount({ org_list: () => [ORG({ canEdit: false })] });
    await screen.findAllByTestId("org-key");
    expect(screen.queryByTestId("org-key-add")).toBeNull();
    expect(screen.queryByTestId("org-key-remove")).toBeNull();
    expect(screen.getByTestId("org-key-install")).toBeTruthy();
  });

  it("the add dialog offers private keys only, not those already in, and shows the install name", async () => {
    await mount({
      org_list: () => [ORG({})], ssh_keys_list: () => LOCAL,
      org_key_add: () => [KEY, { ...KEY, itemId: "k3", name: "id_work" }],
    });
    fireEvent.click(await screen.findByTestId("org-key-add"));
    const dialog = await screen.findByTestId("org-add-dialog");
    const choices = await within(dialog).findAllByTestId("org-add-choice");
    expect(choices.map((c) => c.getAttribute("data-key"))).toEqual(["deploy", "id_work"]);
    expect((choices[0] as HTMLButtonElement).disabled).toBe(true);
    expect(choices[0].textContent).toContain("already in the organization");
    fireEvent.click(choices[1]);
    expect(within(dialog).getByTestId("org-add-install-as").textContent).toBe("Colleagues get it installed as ~/.ssh/acme_id_work.");
    fireEvent.click(within(dialog).getByTestId("org-add-confirm"));
    await waitFor(() => expect(screen.queryByTestId("org-add-dialog")).toBeNull());
    expect(callsOf("org_key_add")[0].args).toEqual({ orgId: "o-Acme", keyName: "id_work" });
    expect(screen.getAllByTestId("org-key")).toHaveLength(2);
    expect(screen.getByTestId("org-card").textContent).toContain("2 keys");
  });

  it("removing a key replaces the list and the key count", async () => {
    await mount({ org_list: () => [ORG({ keyCount: 1 })], org_key_remove: () => [] });
    fireEvent.click(await screen.findByTestId("org-key-remove"));
    fireEvent.click(await screen.findByTestId("org-remove-confirm"));
    expect(await screen.findByTestId("org-keys-empty")).toBeTruthy();
    expect(screen.getByTestId("org-card").textContent).toContain("0 keys");
  });

  it("a failed key listing stays inside its organization", async () => {
    await mount({
      org_list: () => [ORG({ name: "A" }), ORG({ name: "B" })],
      org_keys: ({ args }) => { if (args.orgId === "o-A") throw { kind: "orgKeyChanged", message: "pin differs" }; return [KEY]; },
    });
    const blocks = await screen.findAllByTestId("org-keys");
    await waitFor(() => expect(within(blocks[0]).getByTestId("org-keys-error").textContent).toContain("pin differs"));
    await waitFor(() => expect(within(blocks[1]).getAllByTestId("org-key")).toHaveLength(1));
  });

  it("an account change empties the store", async () => {
    const { account, orgs } = await mount({ org_list: () => [ORG({})] });
    await screen.findAllByTestId("org-card");
    account.applySnapshot({ ...ACCOUNT, user: { ...ACCOUNT.user, id: "other" } }, true);
    expect(orgs.orgsStore.get().orgs).toBeNull();
    expect(orgs.orgsStore.get().keys).toEqual({});
  });
});
