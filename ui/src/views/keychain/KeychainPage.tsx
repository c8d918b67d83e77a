import { Check, Copy, FolderOpen, KeyRound, Loader2, Lock, LockOpen, Plus, RefreshCw, Search, Server, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useT } from "../../i18n/i18n";
import { sshCommands, type SshKeyInfo, type SshKeysList } from "../../lib/commands/ssh";
import { describeError, type ErrorText } from "../../lib/errors";
import { useCopyText } from "../../lib/external";
import { toFailure } from "../../lib/ipc";
import { kindLabel, matchesKey } from "../../lib/keys";
import { platform } from "../../lib/platform";
import { Badge, Button } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { openerOr } from "../../lib/focusReturn";
import { EmptyState, ErrorBlock, SearchField } from "../hosts/HostsPage";
import { GenerateDialog } from "./GenerateDialog";
import { KeySyncRow } from "../sync/KeySyncRow";
import { OrgKeysSection } from "../orgs/OrgsSection";

// Names, comments and paths come from files on disk: they are rendered as text, never as markup.
export default function KeychainPage() {
  const t = useT();
  const [list, setList] = useState<SshKeysList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<SshKeyInfo | null>(null);

  const reload = useCallback(async (): Promise<SshKeysList | null> => {
    try {
      const next = await sshCommands.keys();
      setList(next);
      setError(null);
      return next;
    } catch (e) {
      const failure = toFailure(e);
      setError(typeof failure === "string" ? failure : failure.message);
      return null;
    }
  }, []);
  useEffect(() => { void reload(); }, [reload]);

  const shown = list ? list.keys.filter((k) => matchesKey(k, query)) : null;

  return (
    <div className="p-6" data-testid="keychain-page">
      <div className="mb-6 flex flex-wrap items-start gap-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-xl font-semibold">{t("keys.page.title")}</h2>
          <p className="mt-1 truncate font-mono text-xs text-muted" data-testid="keychain-count">
            {list ? t("keys.page.count", { dir: list.dir, count: list.keys.length }) : "~/.ssh"}
          </p>
        </div>
        <div className="flex items-center gap-2">
          <SearchField value={query} onChange={setQuery} label={t("keys.page.searchLabel")} placeholder={t("keys.page.searchPlaceholder")} testId="keychain-search" />
          <button type="button" aria-label={t("keys.page.reload")} title={t("keys.page.reload")} onClick={() => void reload()} data-testid="keychain-reload"
            className="rounded-md border border-line p-1.5 text-muted hover:bg-hover hover:text-fg"><RefreshCw size={15} /></button>
          <Button variant="solid" disabled={list === null} onClick={() => setCreating(true)} data-testid="keychain-create">
            <Plus size={14} />{t("keys.page.create")}
          </Button>
        </div>
      </div>

      {error !== null ? (
        <ErrorBlock text={error} onRetry={() => void reload()} testId="keychain-error" />
      ) : list === null || shown === null ? (
        <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted" data-testid="keychain-reading">
          <Loader2 size={14} className="animate-spin" />{t("keys.page.reading")}
        </div>
      ) : list.keys.length === 0 ? (
        <EmptyState icon={<KeyRound size={20} />} title={t("keys.page.emptyTitle")} text={t("keys.page.emptyText")} testId="keychain-empty"
          actions={<Button variant="solid" onClick={() => setCreating(true)}><Plus size={14} />{t("keys.page.create")}</Button>} />
      ) : shown.length === 0 ? (
        <EmptyState icon={<Search size={20} />} title={t("common.nothingFound")} testId="keychain-nothing-found"
          actions={<Button onClick={() => setQuery("")}>{t("hosts.resetSearch")}</Button>} />
      ) : (
        <div role="list" aria-label={t("keys.page.list")} data-testid="keychain-list" className="grid gap-3"
          style={{ gridTemplateColumns: "repeat(auto-fill, minmax(20rem, 1fr))" }}>
          {shown.map((k) => <KeyCard key={k.name} info={k} highlighted={k.name === highlight} onDelete={() => setDeleting(k)} />)}
        </div>
      )}

      {creating && list && (
        <GenerateDialog keys={list.keys} defaultComment={list.defaultComment} onClose={() => setCreating(false)}
          onCreated={async (name) => {
            setHighlight(name);
            const next = await reload();
            return next?.keys.find((k) => k.name === name) ?? null;
          }} />
      )}
      {deleting && <DeleteKey info={deleting} onClose={() => setDeleting(null)} onDeleted={async () => { await reload(); setDeleting(null); }} />}
      <OrgKeysSection />
    </div>
  );
}

function KeyCard({ info, highlighted, onDelete }: { info: SshKeyInfo; highlighted: boolean; onDelete: () => void }) {
  const t = useT();
  const { copied, failure, copyText } = useCopyText();
  const label = kindLabel(info) ?? t("keys.unknownFormat");
  const reveal = () => {
    const path = info.privatePath ?? info.publicPath;
    if (path) sshCommands.reveal(path).catch(() => {});
  };
  const icon = "rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40";
  return (
    <div role="listitem" data-testid="key-card" data-name={info.name}
      className={`rounded-xl border bg-card p-4 ${highlighted ? "border-green-500 ring-1 ring-green-500/40" : "border-line"}`}>
      <div className="flex items-start gap-3">
        <div className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-lg ${info.privatePath ? "bg-accent-soft text-accent-text" : "border border-line bg-hover text-muted"}`}>
          <KeyRound size={16} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate font-mono text-sm font-bold" title={info.name} data-selectable data-testid="key-name">{info.name}</div>
          <div className="mt-1 flex flex-wrap gap-1" data-testid="key-badges">
            <Badge tone="muted">{label}</Badge>
            {info.encrypted === true && <Badge tone="ok"><Lock size={10} className="mr-1" />{t("keys.card.passphrase")}</Badge>}
            {info.encrypted === false && <Badge tone="muted"><LockOpen size={10} className="mr-1" />{t("keys.card.noPassphrase")}</Badge>}
            {info.format === "putty" && <Badge tone="info">PuTTY</Badge>}
            {!info.privatePath && <Badge tone="muted">{t("keys.card.onlyPub")}</Badge>}
            {!info.publicPath && <Badge tone="warn">{t("keys.card.noPub")}</Badge>}
          </div>
        </div>
      </div>
      <dl className="mt-3 space-y-1.5 text-xs">
        {info.comment && (
          <div><dt className="text-muted">{t("keys.card.comment")}</dt><dd className="truncate" data-selectable title={info.comment}>{info.comment}</dd></div>
        )}
        {info.fingerprint && (
          <div><dt className="text-muted">{t("keys.card.fingerprint")}</dt><dd className="break-all font-mono" data-selectable data-testid="key-fingerprint">{info.fingerprint}</dd></div>
        )}
        <div>
          <dt className="text-muted">{t("keys.card.hosts")}</dt>
          <dd className="mt-0.5 flex flex-wrap gap-1" data-testid="key-hosts">
            {info.usedBy.length === 0 ? <span className="text-muted">{t("keys.card.notUsed")}</span>
              : info.usedBy.map((a) => <span key={a} className="inline-flex items-center gap-1 rounded bg-hover px-1.5 py-0.5 font-mono"><Server size={10} />{a}</span>)}
          </dd>
        </div>
      </dl>
      {failure && <div role="alert" className="mt-2 text-xs text-danger">{failure}</div>}
      <div className="mt-3 flex items-center gap-1">
        <Button small disabled={!info.publicKey} onClick={() => void copyText("public", info.publicKey ?? "")} data-testid="key-copy-public">
          {copied === "public" ? <><Check size={13} />{t("common.copied")}</> : <><Copy size={13} />{t("keys.card.copyPublic")}</>}
        </Button>
        <div className="flex-1" />
        <button type="button" className={icon} disabled={!info.fingerprint} onClick={() => void copyText("fingerprint", info.fingerprint ?? "")}
          aria-label={copied === "fingerprint" ? t("keys.card.fingerprintCopied") : t("keys.card.copyFingerprint")}
          title={copied === "fingerprint" ? t("keys.card.fingerprintCopied") : t("keys.card.copyFingerprint")} data-testid="key-copy-fingerprint">
          {copied === "fingerprint" ? <Check size={15} /> : <Copy size={15} />}
        </button>
        <button type="button" className={icon} onClick={reveal} aria-label={t(`platform.reveal.${platform()}`)} title={t(`platform.reveal.${platform()}`)}>
          <FolderOpen size={15} />
        </button>
        <button type="button" className={`${icon} hover:text-danger`} onClick={onDelete} aria-label={t("keys.card.delete")} title={t("keys.card.delete")} data-testid="key-delete">
          <Trash2 size={15} />
        </button>
      </div>
      <KeySyncRow name={info.name} />
    </div>
  );
}

function DeleteKey({ info, onClose, onDeleted }: { info: SshKeyInfo; onClose: () => void; onDeleted: () => Promise<void> }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const both = info.privatePath !== null && info.publicPath !== null;
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await sshCommands.keyDelete(info.name);
      await onDeleted();
    } catch (e) {
      setError(describeError(toFailure(e)));
    } finally {
      setBusy(false);
    }
  };
  return (
    <ConfirmDialog open title={t("keys.delete.title", { name: info.name })} confirm={t("keys.delete.confirm")} busy={busy} error={error}
      onCancel={onClose} onConfirm={() => void confirm()} testId="key-delete-dialog"
      // The key's card goes with its files: "Create key" takes the keyboard.
      returnFocus={openerOr(() => document.querySelector('[data-testid="keychain-create"]'))}>
      <p className="text-sm">{t(both ? "keys.delete.bothFiles" : "keys.delete.oneFile")}</p>
      <ul className="mt-2 space-y-0.5 font-mono text-xs" data-selectable>
        {[info.privatePath, info.publicPath].filter(Boolean).map((p) => <li key={p} className="break-all">{p}</li>)}
      </ul>
      {info.usedBy.length > 0 && (
        <p className="mt-3 text-sm text-warn" data-testid="key-delete-used">{t("keys.delete.usedBy", { hosts: info.usedBy.join(", ") })}</p>
      )}
    </ConfirmDialog>
  );
}
