import { Check, KeyRound, Loader2, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { describeError, type ErrorText } from "../../lib/errors";
import { showToast, toastError } from "../../lib/toasts";
import { sshCommands, type SshKeyInfo } from "../../lib/commands/ssh";
import type { OrgEntry, OrgKey } from "../../lib/commands/orgs";
import { addKey, installKey, orgsStore, removeKey } from "../../lib/orgs/store";
import { installName } from "../../lib/orgs/rules";
import { algorithmLabel, kindLabel } from "../../lib/keys";
import { accountStore } from "../../lib/account";
import { relativeTime } from "../../lib/relativeTime";
import { Badge, Button, InlineError } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { openerOr, type ReturnFocus } from "../../lib/focusReturn";

// Key names, comments and who added them come from the organization vault: shown as text only.
export function OrgKeyBlock({ org }: { org: OrgEntry }) {
  const t = useT();
  const keys = useStore(orgsStore, (s) => s.keys[org.orgId]);
  const error = useStore(orgsStore, (s) => s.keyErrors[org.orgId]);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<OrgKey | null>(null);
  const block = useRef<HTMLDivElement | null>(null);
  const now = Date.now();
  return (
    <div ref={block} data-testid="org-keys" data-org={org.orgId}>
      {error && <InlineError text={error} testId="org-keys-error" />}
      {keys === undefined ? (!error && <p className="text-sm text-muted">{t("orgs.keys.loading")}</p>)
        : keys.length === 0 ? <p className="text-sm text-muted" data-testid="org-keys-empty">{t("orgs.keys.empty")}</p>
          : (
            <ul aria-label={t("orgs.keys.list", { org: org.name })} className="divide-y divide-line rounded-lg border border-line">
              {keys.map((key) => (
                <KeyRow key={key.itemId} org={org} item={key} now={now} onRemove={() => setRemoving(key)} />
              ))}
            </ul>
          )}
      {org.canEdit && (
        <Button className="mt-3" small onClick={() => setAdding(true)} data-testid="org-key-add">
          <Plus size={13} />{t("orgs.keys.addFromSsh")}
        </Button>
      )}
      {adding && <AddKeyDialog org={org} existing={keys ?? []} onClose={() => setAdding(false)} />}
      {removing && <RemoveKeyDialog org={org} item={removing} onClose={() => setRemoving(null)}
        returnFocus={openerOr(() => block.current?.querySelector('[data-testid="org-key-remove"], [data-testid="org-key-add"]'))} />}
    </div>
  );
}

/** Who added a key, by the name the organization gives that member; the account id only when it names none. */
function adderName(org: OrgEntry, userId: string): string | null {
  if (userId === "") return null;
  const member = org.pendingMembers.find((m) => m.userId === userId && m.name.trim() !== "");
  return member ? member.name : userId;
}

function KeyRow({ org, item, now, onRemove }: { org: OrgEntry; item: OrgKey; now: number; onRemove: () => void }) {
  const t = useT();
  const me = useStore(accountStore, (s) => s.view?.user?.id ?? null);
  const [installing, setInstalling] = useState(false);
  const install = async () => {
    setInstalling(true);
    try {
      const path = await installKey(org.orgId, item.itemId);
      showToast({ tone: "success", text: t("orgs.keys.installedToast", { path }) });
    } catch (error) {
      toastError(error);
    } finally {
      setInstalling(false);
    }
  };
  return (
    <li className="flex items-center gap-3 px-3 py-2" data-testid="org-key" data-item={item.itemId}>
      <KeyRound size={15} className="shrink-0 text-muted" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate font-mono text-sm" data-selectable data-testid="org-key-name">{item.name}</span>
          <Badge tone="muted">{algorithmLabel(item.algorithm)}</Badge>
        </div>
        <div className="truncate font-mono text-[11px] text-muted" title={item.fingerprint} data-selectable>{item.fingerprint}</div>
        <div className="truncate text-xs text-muted" data-testid="org-key-added">
          {me !== null && item.addedBy === me
            ? t("orgs.keys.addedByYou", { when: relativeTime(item.updatedAt, now) })
            : t("orgs.keys.addedBy", { who: adderName(org, item.addedBy) ?? t("orgs.keys.someone"), when: relativeTime(item.updatedAt, now) })}
          {item.comment && ` · ${item.comment}`}
        </div>
      </div>
      {item.installedAs !== null ? (
        <span title={item.installedAs} data-testid="org-key-installed"><Badge tone="ok"><Check size={11} className="mr-1" />{t("orgs.keys.installed")}</Badge></span>
      ) : (
        <Button small disabled={installing} onClick={() => void install()} data-testid="org-key-install">
          {installing && <Loader2 size={13} className="animate-spin" />}{t("orgs.keys.install")}
        </Button>
      )}
      {org.canEdit && (
        <button type="button" aria-label={t("orgs.keys.removeAria", { key: item.name })} title={t("orgs.keys.removeHint")} onClick={onRemove}
          data-testid="org-key-remove" className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-danger"><Trash2 size={14} /></button>
      )}
    </li>
  );
}

function AddKeyDialog({ org, existing, onClose }: { org: OrgEntry; existing: OrgKey[]; onClose: () => void }) {
  const t = useT();
  const [local, setLocal] = useState<SshKeyInfo[] | null>(null);
  const [loadError, setLoadError] = useState<ErrorText | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  useEffect(() => {
    let live = true;
    sshCommands.keys().then((l) => { if (live) setLocal(l.keys); }, (e) => { if (live) setLoadError(describeError(e)); });
    return () => { live = false; };
  }, []);
  const taken = new Set(existing.map((k) => k.name));
  const offered = (local ?? []).filter((k) => k.privatePath !== null);
  const add = async () => {
    if (chosen === null) return;
    setBusy(true);
    setError(null);
    try {
      await addKey(org.orgId, chosen);
      showToast({ tone: "success", text: t("orgs.keys.added", { key: chosen, org: org.name }) });
      onClose();
    } catch (e) {
      setError(describeError(e));
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} width="lg" testId="org-add-dialog"
      title={t("orgs.keys.addTitle", { org: org.name })} description={t("orgs.keys.addText")}
      footer={<>
        <Button disabled={busy} onClick={onClose}>{t("common.cancel")}</Button>
        <Button variant="solid" disabled={chosen === null || busy} onClick={() => void add()} data-testid="org-add-confirm">
          {busy && <Loader2 size={14} className="animate-spin" />}{t("orgs.keys.add")}
        </Button>
      </>}>
      {loadError ? <InlineError text={loadError.text} detail={loadError.detail} />
        : local === null ? <p className="text-sm text-muted">{t("orgs.keys.reading")}</p>
          : offered.length === 0 ? <p className="text-sm text-muted" data-testid="org-add-none">{t("orgs.keys.noPrivate")}</p>
            : (
              <div role="radiogroup" aria-label={t("orgs.keys.pickLabel")} className="space-y-1.5">
                {offered.map((k) => {
                  const already = taken.has(k.name);
                  const on = chosen === k.name;
                  const type = kindLabel(k);
                  return (
                    <button key={k.name} type="button" role="radio" aria-checked={on} disabled={already || busy} onClick={() => setChosen(k.name)}
                      data-testid="org-add-choice" data-key={k.name}
                      className={`block w-full rounded-lg border p-2.5 text-left disabled:opacity-60 ${on ? "border-accent bg-accent-soft/40" : "border-line"}`}>
                      <div className="flex flex-wrap items-center gap-2">
                        <span className="font-mono text-sm">{k.name}</span>
                        {type && <Badge tone="muted">{type}</Badge>}
                        {k.encrypted && <Badge tone="info">{t("keys.card.passphrase")}</Badge>}
                        {already && <Badge tone="warn">{t("orgs.keys.alreadyIn")}</Badge>}
                      </div>
                      <div className="mt-0.5 truncate font-mono text-[11px] text-muted">{k.fingerprint ?? k.comment}</div>
                    </button>
                  );
                })}
              </div>
            )}
      {chosen !== null && (
        <p className="mt-3 text-xs text-muted" data-testid="org-add-install-as">
          {t("orgs.keys.installAs", { path: `~/.ssh/${installName(org.slug, chosen)}` })}
        </p>
      )}
      {error && <InlineError text={error.text} detail={error.detail} testId="org-add-error" />}
    </Dialog>
  );
}

/** Closed, it gives the keyboard to `returnFocus`: a removed key's row is gone, so the next key's Remove (or "Add a key") takes it. */
function RemoveKeyDialog({ org, item, onClose, returnFocus }: { org: OrgEntry; item: OrgKey; onClose: () => void; returnFocus: ReturnFocus }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await removeKey(org.orgId, item.itemId);
      onClose();
    } catch (e) {
      setError(describeError(e));
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} closeButton={false} width="md" testId="org-remove-dialog" returnFocus={returnFocus}
      title={t("orgs.keys.removeTitle", { key: item.name, org: org.name })} description={t("orgs.keys.removeText")}
      footer={<>
        <Button disabled={busy} onClick={onClose}>{t("common.cancel")}</Button>
        <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={() => void remove()} data-testid="org-remove-confirm">
          {busy && <Loader2 size={14} className="animate-spin" />}{t("orgs.keys.remove")}
        </Button>
      </>}>
      {error && <InlineError text={error.text} detail={error.detail} testId="org-remove-error" />}
    </Dialog>
  );
}
