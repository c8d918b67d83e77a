import { Check, Copy, Fingerprint, Hash, Loader2, Lock, RefreshCw, ShieldCheck, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import type { KnownHostEntry } from "../../lib/commands/ssh";
import { useCopyText } from "../../lib/external";
import {
  forgetKnownHost, forgetText, hostNames, isHashed, keyTypeLabel, knownHostSections, loadKnownHosts,
} from "../../lib/knownHosts";
import { Button } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { EmptyState, ErrorBlock, SearchField } from "../hosts/HostsPage";

// Every value below comes from files on disk: it is rendered as React text, never as markup.
export function KnownHostsPage() {
  const t = useT();
  const [list, setList] = useState<KnownHostEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [confirm, setConfirm] = useState<KnownHostEntry | null>(null);
  const [busy, setBusy] = useState(false);
  const { copied, copyText } = useCopyText();
  const page = useRef<HTMLDivElement | null>(null);
  const forgetPlace = useRef(0);
  // After the dialog the keyboard is on the Forget button at the entry's place: the same entry
  // after Cancel, the next one after forgetting it (else the last one, else the search field).
  const afterForgetDialog = () => {
    const buttons = page.current?.querySelectorAll<HTMLElement>('[data-testid="known-host-forget"]') ?? [];
    return buttons[Math.min(forgetPlace.current, buttons.length - 1)] ?? page.current?.querySelector('[data-testid="known-hosts-search"]');
  };

  const reload = useCallback(async () => {
    const outcome = await loadKnownHosts();
    setList(outcome.list);
    setError(outcome.error);
  }, []);
  useEffect(() => { void reload(); }, [reload]);

  const forget = async () => {
    if (!confirm) return;
    setBusy(true);
    const outcome = await forgetKnownHost(confirm);
    setList(outcome.list);
    setError(outcome.error);
    setBusy(false);
    setConfirm(null);
  };

  const searching = query.trim() !== "";
  const sections = list ? knownHostSections(list, query) : null;

  return (
    <div ref={page} className="mx-auto max-w-5xl p-6" data-testid="known-hosts-page">
      <div className="mb-6 flex flex-wrap items-start gap-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-xl font-semibold">{t("connections.nav.knownHosts")}</h2>
          <p className="mt-1 text-sm text-muted">{t("knownHosts.description")}</p>
        </div>
        <div className="flex items-center gap-2">
          <SearchField value={query} onChange={setQuery} label={t("knownHosts.searchLabel")}
            placeholder={t("knownHosts.searchPlaceholder")} testId="known-hosts-search" />
          <button type="button" aria-label={t("knownHosts.reload")} title={t("knownHosts.reloadHint")}
            onClick={() => void reload()} data-testid="known-hosts-reload"
            className="rounded-md border border-line p-1.5 text-muted hover:bg-hover hover:text-fg"><RefreshCw size={15} /></button>
        </div>
      </div>

      {error !== null ? (
        <ErrorBlock text={error} onRetry={() => void reload()} testId="known-hosts-error" />
      ) : !sections ? (
        <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted" data-testid="known-hosts-reading">
          <Loader2 size={14} className="animate-spin" />{t("knownHosts.reading")}
        </div>
      ) : sections.empty ? (
        <EmptyState icon={<ShieldCheck size={20} />} title={t("knownHosts.emptyTitle")} text={t("knownHosts.emptyText")}
          testId="known-hosts-empty" />
      ) : (
        <div className="space-y-8">
          <Section testId="known-hosts-app" title={t("knownHosts.appTitle")} hint={t("knownHosts.appHint")}
            entries={sections.app} none={searching ? t("common.nothingFound") : t("knownHosts.empty")}
            row={(e) => <EntryRow key={e.id} entry={e} copied={copied === e.id} onCopy={() => void copyText(e.id, e.fingerprint)}
              onForget={() => { forgetPlace.current = sections.app.indexOf(e); setConfirm(e); }} />} />
          <Section testId="known-hosts-user" title="~/.ssh/known_hosts" hint={t("knownHosts.userHint")}
            entries={sections.user} none={searching ? t("common.nothingFound") : t("knownHosts.userEmpty")}
            row={(e) => <EntryRow key={e.id} entry={e} copied={copied === e.id} onCopy={() => void copyText(e.id, e.fingerprint)} />} />
        </div>
      )}

      <Dialog open={confirm !== null} onOpenChange={(open) => { if (!open && !busy) setConfirm(null); }}
        title={t("knownHosts.forgetTitle")} closeButton={!busy} testId="known-hosts-forget-dialog" returnFocus={afterForgetDialog}
        footer={<>
          <Button disabled={busy} onClick={() => setConfirm(null)} data-testid="known-hosts-forget-cancel">{t("common.cancel")}</Button>
          <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={() => void forget()} data-testid="known-hosts-forget-confirm">
            {busy && <Loader2 size={14} className="animate-spin" />}{t("knownHosts.forget")}
          </Button>
        </>}>
        {confirm && (
          <div>
            <p className="text-sm" data-testid="known-hosts-forget-text">{forgetText(confirm)}</p>
            <p className="mt-3 break-all rounded-md bg-hover px-2 py-1.5 font-mono text-xs" data-selectable>
              {confirm.keyType} {confirm.fingerprint}
            </p>
          </div>
        )}
      </Dialog>
    </div>
  );
}

function Section({ title, hint, entries, none, row, testId }: {
  title: string; hint: string; entries: KnownHostEntry[]; none: string; row: (e: KnownHostEntry) => React.ReactNode; testId: string;
}) {
  return (
    <section data-testid={testId}>
      <div className="mb-1 flex items-baseline gap-2">
        <h3 className="text-sm font-semibold">{title}</h3>
        <span className="text-xs text-muted" data-testid={`${testId}-count`}>{entries.length}</span>
      </div>
      <p className="mb-3 text-xs text-muted">{hint}</p>
      {entries.length === 0 ? (
        <div className="rounded-lg border border-dashed border-line px-4 py-6 text-center text-sm text-muted" data-testid={`${testId}-none`}>{none}</div>
      ) : (
        <div className="divide-y divide-line rounded-lg border border-line bg-card">{entries.map(row)}</div>
      )}
    </section>
  );
}

function EntryRow({ entry, copied, onCopy, onForget }: { entry: KnownHostEntry; copied: boolean; onCopy: () => void; onForget?: () => void }) {
  const t = useT();
  const hashed = isHashed(entry);
  return (
    <div className="flex items-center gap-3 px-3 py-2.5" data-testid="known-host-row" data-id={entry.id} data-source={entry.source}>
      <span className="shrink-0 text-muted">{hashed ? <Hash size={16} /> : <Fingerprint size={16} />}</span>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          {hashed ? (
            <span className="text-sm text-muted" title={entry.hosts} data-testid="known-host-hashed">{t("knownHosts.hashed")}</span>
          ) : hostNames(entry).map((h, i) => (
            <span key={`${i}:${h}`} className="rounded bg-hover px-1.5 py-0.5 font-mono text-xs" data-selectable data-testid="known-host-name">{h}</span>
          ))}
          <span className="rounded border border-line px-1.5 text-[11px] font-medium" title={entry.keyType} data-testid="known-host-type">{keyTypeLabel(entry.keyType)}</span>
          {entry.marker !== null && (
            <span className="rounded bg-amber-500/15 px-1.5 text-[11px] font-medium text-warn" data-testid="known-host-marker">{entry.marker}</span>
          )}
        </div>
        <div className="mt-0.5 truncate font-mono text-xs text-muted" title={entry.fingerprint} data-selectable data-testid="known-host-fingerprint">{entry.fingerprint}</div>
      </div>
      <span className="shrink-0 text-xs text-muted" data-testid="known-host-line">{t("knownHosts.line", { line: entry.line })}</span>
      <button type="button" onClick={onCopy} data-testid="known-host-copy"
        aria-label={copied ? t("keys.card.fingerprintCopied") : t("keys.card.copyFingerprint")}
        title={copied ? t("common.copied") : t("keys.card.copyFingerprint")}
        className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg">{copied ? <Check size={15} /> : <Copy size={15} />}</button>
      {onForget ? (
        <button type="button" onClick={onForget} aria-label={t("knownHosts.forget")} title={t("knownHosts.forget")} data-testid="known-host-forget"
          className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-danger"><Trash2 size={15} /></button>
      ) : (
        <span tabIndex={0} role="img" aria-label={t("knownHosts.readOnly")} title={t("knownHosts.readOnlyHint")} data-testid="known-host-readonly"
          className="rounded-md p-1.5 text-muted"><Lock size={15} /></span>
      )}
    </div>
  );
}
