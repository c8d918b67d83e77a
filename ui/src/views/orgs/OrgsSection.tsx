import { AlertTriangle, Check, Copy, Loader2, RefreshCw, Users } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { describeError, isCancelled, type ErrorText } from "../../lib/errors";
import { showToast, toastError } from "../../lib/toasts";
import { useCopyText } from "../../lib/external";
import { openSettings } from "../../lib/workspace";
import { accountStore } from "../../lib/account";
import { syncStore } from "../../lib/sync/store";
import { focusTakesPlace, openerOr, type ReturnFocus } from "../../lib/focusReturn";
import type { OrgEntry, PendingMember } from "../../lib/commands/orgs";
import {
  approveMembers, createVault, joinVault, listOrgs, orgsStore, recreateVault, refreshOrg, trustKey,
} from "../../lib/orgs/store";
import { memberName, orgInitials, sortOrgs, STAGE_TONE, stageOf, type Stage } from "../../lib/orgs/rules";
import { Badge, Button, Card, InlineError, SectionHeader } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { OrgKeyBlock } from "./OrgKeyBlock";

/** The personal vault can open organization vaults: it exists and is not locked. */
export function useVaultUsable(): boolean | null {
  return useStore(syncStore, (s) => (s.view === null ? null : s.view.status !== "noVault" && s.view.status !== "locked"));
}

// Organization, member and key names come from the service: they are rendered as text only.
export function OrgsSection() {
  const t = useT();
  const account = useStore(accountStore, (s) => s.view);
  const status = useStore(syncStore, (s) => s.view?.status ?? null);
  const fingerprint = useStore(syncStore, (s) => s.view?.identityFingerprint ?? null);
  const usable = useVaultUsable();
  const { orgs, error, listing } = useStore(orgsStore, (s) => s);
  const signedIn = account?.signedIn === true;
  useEffect(() => {
    if (signedIn) void listOrgs();
  }, [signedIn, usable]);
  return (
    <div data-testid="orgs-section">
      <SectionHeader title={t("settings.sections.orgs")} description={t("settings.orgs.description")}
        actions={signedIn ? (
          <Button variant="ghost" onClick={() => void listOrgs()} data-testid="orgs-refresh">
            <RefreshCw size={14} className={listing ? "animate-spin" : ""} />{t("common.refresh")}
          </Button>
        ) : undefined} />
      {account === null ? <p className="text-sm text-muted">{t("common.loading")}</p> : !signedIn ? (
        <Card className="p-5">
          <p className="text-sm" data-testid="orgs-signed-out">{t("settings.orgs.signInHint")}</p>
          <Button className="mt-3" variant="solid" onClick={() => openSettings("account")} data-testid="orgs-sign-in">{t("settings.orgs.signIn")}</Button>
        </Card>
      ) : (
        <>
          {status === "locked" || status === "noVault" ? (
            <div className="mb-4 flex items-center gap-3 rounded-lg bg-amber-500/10 px-4 py-3 text-sm text-warn" data-testid="orgs-vault-first">
              <AlertTriangle size={15} className="shrink-0" />
              <span className="flex-1">{status === "locked" ? t("settings.orgs.unlockFirst") : t("settings.orgs.setupFirst")}</span>
              <Button small onClick={() => openSettings("sync")} data-testid="orgs-open-sync">{t("settings.orgs.openSync")}</Button>
            </div>
          ) : fingerprint !== null && <FingerprintCard fingerprint={fingerprint} />}
          {error ? (
            <div>
              <InlineError text={error.text} testId="orgs-error" />
              {error.kind !== "notBuilt" && <Button className="mt-2" onClick={() => void listOrgs()} data-testid="orgs-retry">{t("common.retry")}</Button>}
            </div>
          ) : orgs === null ? <p className="text-sm text-muted">{t("settings.orgs.loading")}</p>
            : orgs.length === 0 ? <p className="text-sm text-muted" data-testid="orgs-empty">{t("settings.orgs.empty")}</p>
              : (
                <ul aria-label={t("settings.orgs.list")} className="space-y-3" data-testid="org-list">
                  {sortOrgs(orgs).map((org) => <OrgCard key={org.orgId} org={org} fingerprint={fingerprint} />)}
                </ul>
              )}
        </>
      )}
    </div>
  );
}

function FingerprintCard({ fingerprint, compact }: { fingerprint: string; compact?: boolean }) {
  const t = useT();
  const { copied, failure, copyText } = useCopyText();
  const isCopied = copied === "fp";
  if (compact) {
    return (
      <p className="mt-2 flex flex-wrap items-center gap-2 text-xs text-muted" data-testid="org-fingerprint-compact">
        {t("orgs.access.yourFingerprint")}
        <span className="font-mono text-fg" data-selectable>{fingerprint}</span>
        <button type="button" aria-label={t("orgs.access.copyFingerprint")} title={t("orgs.access.copyFingerprint")}
          onClick={() => void copyText("fp", fingerprint)} className="rounded p-1 hover:bg-hover">
          {isCopied ? <Check size={12} /> : <Copy size={12} />}
        </button>
        {failure && <span role="alert" className="text-danger">{failure}</span>}
      </p>
    );
  }
  return (
    <Card className="mb-4 p-4">
      <div className="flex items-start gap-4" data-testid="org-fingerprint">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{t("orgs.access.myFingerprint")}</div>
          <div className="mt-1 font-mono text-sm" data-selectable data-testid="org-fingerprint-value">{fingerprint}</div>
          <p className="mt-1 text-xs text-muted">{t("orgs.access.myFingerprintHint")}</p>
          {failure && <p role="alert" className="mt-1 text-xs text-danger">{failure}</p>}
        </div>
        <Button small aria-label={t("orgs.access.copyFingerprint")} onClick={() => void copyText("fp", fingerprint)} data-testid="org-fingerprint-copy">
          {isCopied ? <Check size={13} /> : <Copy size={13} />}{isCopied ? t("common.copied") : t("common.copy")}
        </Button>
      </div>
    </Card>
  );
}

type Action = { label: string; run: () => Promise<unknown>; toast: string } | null;

function OrgCard({ org, fingerprint }: { org: OrgEntry; fingerprint: string | null }) {
  const t = useT();
  const stage = stageOf(org);
  const [running, setRunning] = useState(false);
  const [recreating, setRecreating] = useState(false);
  const [trusting, setTrusting] = useState(false);
  const [approving, setApproving] = useState<PendingMember | null>(null);
  const initials = orgInitials(org.name);
  const action: Action =
    stage === "none" && org.canEdit ? { label: t("settings.orgs.create"), run: () => createVault(org.orgId), toast: t("settings.orgs.created", { name: org.name }) }
      : stage === "notJoined" ? { label: t("settings.orgs.join"), run: () => joinVault(org.orgId), toast: t("settings.orgs.joined", { name: org.name }) }
        : stage === "waiting" || stage === "ready" || stage === "keyChanged"
          ? { label: t("settings.orgs.sync"), run: () => refreshOrg(org.orgId), toast: t("settings.orgs.synced", { name: org.name }) }
          : null;
  const card = useRef<HTMLLIElement | null>(null);
  // A question answered takes its button away (a trusted key, a recreated vault, an approved
  // member): the keyboard goes to the card's action, else to the next member to check.
  const afterQuestion = openerOr(() => card.current?.querySelector('[data-testid="org-action"], [data-testid="org-verify"]'));
  const run = async (from: HTMLElement) => {
    if (!action) return;
    const creating = stage === "none";
    let done = false;
    setRunning(true);
    try {
      await action.run();
      done = true;
      showToast({ tone: "success", text: action.toast });
    } catch (error) {
      if (!isCancelled(error)) toastError(error);
    } finally {
      setRunning(false);
    }
    // The button is disabled while it runs, which takes the keyboard off it: it comes back to
    // the button, or, for a vault just created, goes to its first step, adding a key.
    focusTakesPlace(() => card.current?.querySelector(creating && done ? '[data-testid="org-key-add"]' : '[data-testid="org-action"]'), { from });
  };
  return (
    <li ref={card} className="rounded-xl border border-line bg-card p-4" data-testid="org-card" data-org={org.orgId} data-stage={stage}>
      <div className="flex items-start gap-3">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-accent-soft font-semibold text-accent-text" aria-hidden data-testid="org-initials">
          {initials || <Users size={18} />}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="truncate text-base font-semibold" data-testid="org-name">{org.name}</span>
            <StageBadge stage={stage} />
            {org.canEdit && <Badge tone="brand">{t("settings.orgs.editor")}</Badge>}
          </div>
          <p className="mt-0.5 text-sm text-muted">
            {t(`orgs.stage.${stage}.hint`)}
            {org.exists && ` · ${t("settings.orgs.keyCount", { count: org.keyCount })}`}
          </p>
          {org.pendingMembers.length > 0 && (
            <p className="mt-1 text-sm text-warn">{t("settings.orgs.pending", { count: org.pendingMembers.length })}</p>
          )}
          {stage === "none" && !org.canEdit && <p className="mt-1 text-xs text-muted">{t("settings.orgs.createNeedsEditor")}</p>}
          {stage === "orphaned" && !org.canEdit && <p className="mt-1 text-xs text-muted">{t("settings.orgs.recreateNeedsEditor")}</p>}
          {stage === "waiting" && fingerprint !== null && <FingerprintCard fingerprint={fingerprint} compact />}
        </div>
        <div className="shrink-0">
          {/* A lost key has one way out, whoever sees it: the back end says so if this member may not take it. */}
          {stage === "orphaned" ? (
            <Button variant="solid" onClick={() => setRecreating(true)} data-testid="org-recreate">{t("orgs.recreate.open")}</Button>
          ) : action && (
            <Button variant={stage === "none" || stage === "notJoined" ? "solid" : "outline"} disabled={running} onClick={(e) => void run(e.currentTarget)} data-testid="org-action">
              {running && <Loader2 size={14} className="animate-spin" />}{action.label}
            </Button>
          )}
        </div>
      </div>
      {stage === "keyChanged" && (
        <div role="alert" className="mt-3 rounded-lg bg-red-500/10 p-3 text-sm text-danger" data-testid="org-key-changed">
          <p>{t("orgs.keyChanged.notice")}</p>
          <Button small className="mt-2" onClick={() => setTrusting(true)} data-testid="org-trust-open">{t("orgs.keyChanged.open")}</Button>
        </div>
      )}
      {org.pendingMembers.length > 0 && (
        <section aria-label={t("orgs.access.pendingLabel", { org: org.name })} className="mt-3 rounded-lg border border-line p-3" data-testid="org-pending">
          <h4 className="text-sm font-medium">{t("orgs.access.pendingTitle", { count: org.pendingMembers.length })}</h4>
          <ul className="mt-2 space-y-2">
            {org.pendingMembers.map((m) => (
              <li key={m.userId} className="flex flex-wrap items-center gap-3" data-testid="org-member">
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="text-sm" data-testid="org-member-name">{memberName(m)}</span>
                    <Badge tone={m.status === "new" ? "info" : m.status === "changed" ? "danger" : "muted"}>{t(`orgs.memberStatus.${m.status}`)}</Badge>
                  </div>
                  <div className="font-mono text-[11px] text-muted" data-selectable>{m.fingerprint}</div>
                  {m.status === "changed" && m.oldFingerprint && (
                    <div className="text-xs text-danger">{t("orgs.access.previouslyChecked", { fingerprint: m.oldFingerprint })}</div>
                  )}
                </div>
                <Button small variant={m.status === "changed" ? "outline" : "solid"} onClick={() => setApproving(m)} data-testid="org-verify">
                  {t("orgs.access.verify")}
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {stage === "ready" && <div className="mt-4 border-t border-line pt-4"><OrgKeyBlock org={org} /></div>}
      {approving && <ApproveDialog org={org} member={approving} onClose={() => setApproving(null)} returnFocus={afterQuestion} />}
      {trusting && (
        <ConfirmAction testId="org-trust-dialog" title={t("orgs.keyChanged.title", { org: org.name })} text={t("orgs.keyChanged.text")}
          confirm={t("orgs.keyChanged.accept")} destructive={false} onClose={() => setTrusting(false)} returnFocus={afterQuestion}
          run={async () => { await trustKey(org.orgId); showToast({ tone: "success", text: t("orgs.keyChanged.accepted", { org: org.name }) }); }} />
      )}
      {recreating && (
        <ConfirmAction testId="org-recreate-dialog" title={t("orgs.recreate.title", { org: org.name })} text={t("orgs.recreate.text")}
          confirm={t("orgs.recreate.confirm")} destructive onClose={() => setRecreating(false)} returnFocus={afterQuestion}
          run={async () => { await recreateVault(org.orgId); showToast({ tone: "success", text: t("orgs.recreate.done", { org: org.name }) }); }} />
      )}
    </li>
  );
}

export function StageBadge({ stage }: { stage: Stage }) {
  const t = useT();
  return <span title={t(`orgs.stage.${stage}.hint`)} data-testid="org-stage"><Badge tone={STAGE_TONE[stage]}>{t(`orgs.stage.${stage}.label`)}</Badge></span>;
}

function ConfirmAction({ title, text, confirm, destructive, run, onClose, testId, children, returnFocus }: {
  title: string; text: string; confirm: string; destructive: boolean; run: () => Promise<void>; onClose: () => void; testId: string;
  children?: ReactNode; returnFocus?: ReturnFocus;
}) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const go = async () => {
    setBusy(true);
    setError(null);
    try {
      await run();
      onClose();
    } catch (e) {
      setError(describeError(e));
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} closeButton={false} width="md" testId={testId} title={title} description={text}
      returnFocus={returnFocus}
      footer={<>
        <Button disabled={busy} onClick={onClose} data-testid={`${testId}-cancel`}>{t("common.cancel")}</Button>
        <Button variant="solid" className={destructive ? "!bg-danger-solid" : ""} disabled={busy} onClick={() => void go()} data-testid={`${testId}-confirm`}>
          {busy && <Loader2 size={14} className="animate-spin" />}{confirm}
        </Button>
      </>}>
      {children}
      {error && <InlineError text={error.text} detail={error.detail} testId={`${testId}-error`} />}
    </Dialog>
  );
}

function ApproveDialog({ org, member, onClose, returnFocus }: { org: OrgEntry; member: PendingMember; onClose: () => void; returnFocus: ReturnFocus }) {
  const t = useT();
  // The member and fingerprint as shown when the dialog opened: exactly these are approved.
  const [shown] = useState(member);
  const name = memberName(shown);
  return (
    <ConfirmAction testId="org-approve-dialog" title={t("orgs.access.approveTitle", { member: name })} text={t("orgs.access.approveText")}
      confirm={t("orgs.access.approve")} destructive={false} onClose={onClose} returnFocus={returnFocus}
      run={async () => {
        await approveMembers(org.orgId, [{ userId: shown.userId, fingerprint: shown.fingerprint }]);
        showToast({ tone: "success", text: t("orgs.access.approved", { member: name, org: org.name }) });
      }}>
      <div className="rounded-lg border border-line p-3">
        <div className="text-xs text-muted">{t("orgs.access.serverFingerprint")}</div>
        <div className="mt-1 font-mono text-base" data-selectable data-testid="org-approve-fingerprint">{shown.fingerprint}</div>
      </div>
      {shown.status === "changed" && (
        <p className="mt-3 text-sm text-danger" data-testid="org-approve-changed">
          {t("orgs.access.changed", { was: shown.oldFingerprint ? t("orgs.access.was", { fingerprint: shown.oldFingerprint }) : "" })}
        </p>
      )}
    </ConfirmAction>
  );
}

/** The "Organization keys" section at the foot of the keychain page. */
export function OrgKeysSection() {
  const t = useT();
  const account = useStore(accountStore, (s) => s.view);
  const { orgs, error } = useStore(orgsStore, (s) => s);
  const signedIn = account?.signedIn === true;
  useEffect(() => {
    if (signedIn) void listOrgs();
  }, [signedIn]);
  if (account === null) return null;
  const sorted = orgs ? sortOrgs(orgs) : [];
  const ready = sorted.filter((o) => stageOf(o) === "ready");
  const others = sorted.filter((o) => stageOf(o) !== "ready");
  return (
    <section className="mt-8" aria-label={t("sync.orgKeys.title")} data-testid="keychain-org-keys">
      <div className="mb-3 flex items-center gap-2">
        <h3 className="flex-1 text-base font-semibold">{t("sync.orgKeys.title")}</h3>
        {signedIn && <Button small variant="ghost" onClick={() => openSettings("orgs")} data-testid="org-keys-manage">{t("sync.orgKeys.manage")}</Button>}
      </div>
      {!signedIn ? (
        <div className="rounded-xl border border-dashed border-line p-4">
          <p className="text-sm text-muted">{t("sync.orgKeys.signInHint")}</p>
          <Button small className="mt-2" onClick={() => openSettings("account")}>{t("sync.orgKeys.signIn")}</Button>
        </div>
      ) : error ? (
        <p className="text-sm text-danger" role="alert" data-testid="org-keys-load-failed">
          {error.kind === "notBuilt" ? error.text : t("sync.orgKeys.loadFailed", { error: error.text })}{" "}
          {error.kind !== "notBuilt" && <button type="button" className="underline" onClick={() => void listOrgs()}>{t("common.retry")}</button>}
        </p>
      ) : orgs === null ? <p className="text-sm text-muted">{t("settings.orgs.loading")}</p>
        : orgs.length === 0 ? <p className="text-sm text-muted">{t("sync.orgKeys.empty")}</p>
          : (
            <div className="space-y-5">
              {ready.map((o) => (
                <div key={o.orgId}>
                  <div className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted">{o.name}</div>
                  <OrgKeyBlock org={o} />
                </div>
              ))}
              {others.length > 0 && (
                <div role="group" aria-label={t("sync.orgKeys.noAccess")} className="flex flex-wrap gap-2">
                  {others.map((o) => (
                    <button key={o.orgId} type="button" onClick={() => openSettings("orgs")}
                      className="inline-flex items-center gap-2 rounded-lg border border-line px-3 py-1.5 text-sm hover:bg-hover">
                      {o.name}<Badge tone="muted">{t(`orgs.stage.${stageOf(o)}.label`)}</Badge>
                    </button>
                  ))}
                </div>
              )}
            </div>
          )}
    </section>
  );
}
