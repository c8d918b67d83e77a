import { AlertCircle, AlertTriangle, Check, Copy, Info, Loader2, RefreshCw, ScrollText, Settings, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useT } from "../../i18n/i18n";
import { errorLine } from "../../lib/errors";
import { useCopyText } from "../../lib/external";
import { filterLog, logCopyText, logTime, type LevelFilter, type LogLine } from "../../lib/logs";
import { usePersistedValue } from "../../lib/persisted";
import { StorageKeys } from "../../lib/storage";
import { useStore } from "../../lib/store";
import { clearLog, openSettings, workspaceStore, type LogLevel, type SyncLogView } from "../../lib/workspace";
import { Button } from "../../components/ui";
import { EmptyState, ErrorBlock, SearchField } from "../hosts/HostsPage";

type Tab = "connections" | "sync";
const isTab = (v: unknown): v is Tab => v === "connections" || v === "sync";

export default function LogsPage() {
  const t = useT();
  const [tab, setTab] = usePersistedValue<Tab>(StorageKeys.connectionsLogsTab, "connections", isTab);
  const [level, setLevel] = useState<LevelFilter>("all");
  const [query, setQuery] = useState("");
  const log = useStore(workspaceStore, (s) => s.log);
  const provider = useStore(workspaceStore, (s) => s.syncLog);
  const { copied, failure, copyText } = useCopyText();
  const tabs: [Tab, string][] = [["connections", t("logs.connections")], ["sync", provider?.title ?? t("logs.syncTab")]];

  return (
    <div className="p-6" data-testid="logs-page">
      <div className="mb-4 flex flex-wrap items-start gap-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-xl font-semibold">{t("logs.title")}</h2>
          <p className="mt-1 text-sm text-muted">{t("logs.description")}</p>
        </div>
        <div className="flex items-center gap-2">
          <SearchField value={query} onChange={setQuery} label={t("logs.searchLabel")} placeholder={t("logs.searchPlaceholder")} testId="logs-search" />
          <div role="group" aria-label={t("logs.which")} className="inline-flex rounded-md border border-line p-0.5">
            {(["all", "problems"] as const).map((l) => (
              <button key={l} type="button" aria-pressed={level === l} onClick={() => setLevel(l)} data-testid={`logs-level-${l}`}
                className={`rounded px-2 py-0.5 text-xs ${level === l ? "bg-hover font-medium text-fg" : "text-muted"}`}>{t(`logs.${l}`)}</button>
            ))}
          </div>
          {tab === "connections" && (
            <>
              <button type="button" disabled={log.length === 0} onClick={() => void copyText("log", logCopyText(log))} data-testid="logs-copy"
                aria-label={copied === "log" ? t("logs.copied") : t("logs.copy")} title={t("logs.copy")}
                className="rounded-md border border-line p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40">
                {copied === "log" ? <Check size={15} /> : <Copy size={15} />}
              </button>
              <button type="button" disabled={log.length === 0} onClick={clearLog} aria-label={t("logs.clearLabel")} title={t("logs.clear")}
                data-testid="logs-clear" className="rounded-md border border-line p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40">
                <Trash2 size={15} />
              </button>
            </>
          )}
        </div>
      </div>
      {failure && <div role="alert" className="mb-2 text-xs text-danger">{failure}</div>}
      <div role="tablist" aria-label={t("logs.tabs")} className="mb-4 flex gap-1 border-b border-line">
        {tabs.map(([id, label]) => (
          <button key={id} role="tab" type="button" aria-selected={tab === id} onClick={() => setTab(id)} data-testid={`logs-tab-${id}`}
            className={`-mb-px border-b-2 px-3 py-1.5 text-sm ${tab === id ? "border-accent font-medium" : "border-transparent text-muted hover:text-fg"}`}>{label}</button>
        ))}
      </div>
      {tab === "connections" ? (
        log.length === 0 ? (
          <EmptyState icon={<ScrollText size={20} />} title={t("logs.emptyTitle")} text={t("logs.emptyText")} testId="logs-empty" />
        ) : (
          <Entries entries={filterLog(log, level, query)} withAlias />
        )
      ) : provider ? (
        <SyncLog provider={provider} level={level} query={query} />
      ) : (
        <EmptyState icon={<ScrollText size={20} />} title={t("logs.syncNotSet")} text={t("logs.syncNotSetText")} testId="logs-sync-not-set"
          actions={<Button onClick={() => openSettings("sync")}><Settings size={14} />{t("logs.openSync")}</Button>} />
      )}
    </div>
  );
}

function SyncLog({ provider, level, query }: { provider: SyncLogView; level: LevelFilter; query: string }) {
  const t = useT();
  const [entries, setEntries] = useState<LogLine[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      setEntries(await provider.load());
      setError(null);
    } catch (e) {
      setError(errorLine(e));
    }
  }, [provider]);
  useEffect(() => {
    void load();
    return provider.subscribe(() => { void load(); });
  }, [provider, load]);
  return (
    <div>
      <div className="mb-2 flex justify-end">
        <Button small onClick={() => void load()}><RefreshCw size={13} />{t("common.refresh")}</Button>
      </div>
      {error !== null ? <ErrorBlock text={error} onRetry={() => void load()} testId="logs-sync-error" />
        : entries === null ? <div className="flex items-center gap-2 py-8 text-sm text-muted"><Loader2 size={14} className="animate-spin" />{t("common.loading")}</div>
          : entries.length === 0 ? <div className="rounded-lg border border-dashed border-line p-6 text-center text-sm text-muted">{t("logs.noEntries")}</div>
            : <Entries entries={filterLog(entries, level, query)} />}
    </div>
  );
}

const LEVEL_LOOK: Record<LogLevel, { icon: typeof Info; tone: string }> = {
  info: { icon: Info, tone: "text-muted" },
  warn: { icon: AlertTriangle, tone: "text-warn" },
  error: { icon: AlertCircle, tone: "text-danger" },
};

function Entries({ entries, withAlias }: { entries: LogLine[]; withAlias?: boolean }) {
  const t = useT();
  if (entries.length === 0) {
    return <div className="rounded-lg border border-dashed border-line p-6 text-center text-sm text-muted" data-testid="logs-nothing-found">{t("common.nothingFound")}</div>;
  }
  return (
    <ol aria-label={t("logs.entries")} className="divide-y divide-line rounded-lg border border-line bg-card font-mono text-xs" data-testid="logs-entries">
      {entries.map((e, i) => {
        const { icon: Icon, tone } = LEVEL_LOOK[e.level] ?? LEVEL_LOOK.info;
        return (
          <li key={e.id ?? `${e.at}-${i}`} className="grid gap-2 px-3 py-1.5" style={{ gridTemplateColumns: "6.5rem 5.5rem 1fr" }} data-testid="log-entry" data-level={e.level}>
            <time dateTime={new Date(e.at).toISOString()} className="text-muted">{logTime(e.at)}</time>
            <span className={`flex items-center gap-1 ${tone}`}><Icon size={12} />{t(`logs.level.${e.level}`)}</span>
            <div className="min-w-0" data-selectable>
              <div className="break-words">
                {withAlias && e.alias && <span className="mr-2 font-bold" data-testid="log-alias">{e.alias}</span>}
                <span data-testid="log-message">{e.message}</span>
              </div>
              {e.detail && <div className="mt-0.5 break-all text-[11px] text-muted">{e.detail}</div>}
            </div>
          </li>
        );
      })}
    </ol>
  );
}
