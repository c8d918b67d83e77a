import { Activity, ArrowLeftRight, FileCode2, KeyRound, ScrollText, Server, ShieldCheck, SquareTerminal, type LucideIcon } from "lucide-react";
import { Suspense, useCallback, useEffect, useState } from "react";
import { useT } from "../i18n/i18n";
import { usePersistedValue } from "../lib/persisted";
import { StorageKeys } from "../lib/storage";
import { platform } from "../lib/platform";
import { useStore } from "../lib/store";
import { appInfoStore, loadAppInfo, systemText } from "../lib/appInfo";
import { runMode } from "../lib/ipc";
import { Placeholder } from "./Placeholder";
import { AccountCard } from "../components/AccountCard";
import { HostsPage } from "./hosts/HostsPage";
import { loadWtState, wtStore } from "../lib/wt";
import { backendLocaleStore } from "../lib/backendLocale";
import { workspaceStore, type LogEntry } from "../lib/workspace";
import { diagStore, isActive } from "../lib/diag/store";
import { hostDialogStore } from "../lib/hostDialogs";
import { preloadable } from "../lib/pages";
import { focusTakesPlace } from "../lib/focusReturn";
import type { ConfigRequest } from "./config/ConfigEditor";
import type { DrawerRequest } from "./hosts/HostDrawer";

// Pages and dialogs load when first opened or once the page is idle; the Hosts page and the stores they share are in the main script.
const ConfigEditor = preloadable(() => import("./config/ConfigEditor"));
const HostDrawer = preloadable(() => import("./hosts/HostDrawer"));
const HostDialogs = preloadable(() => import("./hosts/HostDialogs"));
const KeychainPage = preloadable(() => import("./keychain/KeychainPage"));
const LogsPage = preloadable(() => import("./logs/LogsPage"));
const DiagnosticsPage = preloadable(() => import("./diagnostics/DiagnosticsPage"));
const WtPage = preloadable(() => import("./wt/WtPage"));
const WtEditorHost = preloadable(() => import("./wt/ProfileEditor"));
const KnownHostsPage = preloadable(() => import("./knownHosts/KnownHostsPage").then((m) => ({ default: m.KnownHostsPage })));
const SnippetsPage = preloadable(() => import("./snippets/SnippetsPage").then((m) => ({ default: m.SnippetsPage })));

export const PAGE_IDS = ["hosts", "keychain", "forwarding", "snippets", "knownHosts", "diagnostics", "logs", "wt", "config"] as const;
export type PageId = (typeof PAGE_IDS)[number];

const ICONS: Record<Exclude<PageId, "config">, LucideIcon> = {
  hosts: Server, keychain: KeyRound, forwarding: ArrowLeftRight, snippets: FileCode2, knownHosts: ShieldCheck,
  diagnostics: Activity, logs: ScrollText, wt: SquareTerminal,
};

const isText = (v: unknown): v is string => typeof v === "string";

/** Where the SSH config editor takes the keyboard: its text, or in the form its block's first field (else its add-host button). */
function configEditorPlace(): Element | null {
  const editor = document.querySelector('[data-testid="config-editor"]');
  return editor?.querySelector('[data-testid="config-text"], [data-testid="config-patterns"], [data-testid="config-empty"] button') ?? null;
}

/** The page to show for a stored value: anything unknown (or Windows Terminal where it is not offered) is Hosts. */
export function shownPage(stored: unknown, wtOffered: boolean): PageId {
  if (typeof stored !== "string" || !(PAGE_IDS as readonly string[]).includes(stored)) return "hosts";
  if (stored === "wt" && !wtOffered) return "hosts";
  return stored as PageId;
}

/** The Logs badge: errors newer than the seen marker; "99+" above 99; nothing at 0. */
export function newErrorsBadge(log: LogEntry[], seen: number): string | null {
  const n = log.filter((e) => e.level === "error" && e.id > seen).length;
  return n === 0 ? null : n > 99 ? "99+" : String(n);
}

export function ConnectionsView() {
  const t = useT();
  const log = useStore(workspaceStore, (s) => s.log);
  const [seen, setSeen] = useState(() => workspaceStore.get().log.at(-1)?.id ?? 0);
  const wtOffered = platform() === "windows";
  // The install labels are in the back end's language, so the state loads once that is set.
  const backendLocale = useStore(backendLocaleStore, (s) => s.locale);
  useEffect(() => {
    if (wtOffered && (backendLocale !== null || runMode() === "plain")) void loadWtState();
  }, [wtOffered, backendLocale]);
  const wtEditorOpen = useStore(wtStore, (s) => s.editor !== null);
  const [stored, setStored] = usePersistedValue<string>(StorageKeys.connectionsPage, "hosts", isText);
  const page = shownPage(stored, wtOffered);
  const items = (Object.keys(ICONS) as (keyof typeof ICONS)[]).filter((id) => id !== "wt" || wtOffered);
  const current = page === "config" ? "hosts" : page;
  const Icon = ICONS[current];
  const newest = log.at(-1)?.id ?? 0;
  useEffect(() => {
    if (page === "logs" && newest !== seen) setSeen(newest);
  }, [page, newest, seen]);
  const badge = page === "logs" ? null : newErrorsBadge(log, seen);

  // Requests to show the Diagnostics page (from a host menu or a toast) switch to it.
  const openSeq = useStore(diagStore, (s) => s.openSeq);
  const [seenOpenSeq, setSeenOpenSeq] = useState(openSeq);
  useEffect(() => {
    if (openSeq === seenOpenSeq) return;
    setSeenOpenSeq(openSeq);
    setStored("diagnostics");
  }, [openSeq, seenOpenSeq, setStored]);
  const activeChecks = useStore(diagStore, (s) => s.runs.filter(isActive).length);

  const [configRequest, setConfigRequest] = useState<ConfigRequest | null>(null);
  const [configMounted, setConfigMounted] = useState(page === "config");
  const [configDirty, setConfigDirty] = useState(false);
  const [drawer, setDrawer] = useState<DrawerRequest | null>(null);
  const dialogOpen = useStore(hostDialogStore, (s) => s.dialog !== null);
  useEffect(() => { if (page === "config") setConfigMounted(true); }, [page]);
  const openConfig = useCallback((alias?: string) => {
    setConfigMounted(true);
    setConfigRequest((r) => {
      const seq = (r?.seq ?? 0) + 1;
      return alias !== undefined ? { seq, kind: "edit", alias } : { seq, kind: "open" };
    });
    setStored("config");
    // The button or menu item that asked goes with the Hosts page: the editor takes the keyboard.
    focusTakesPlace(configEditorPlace);
  }, [setStored]);
  const actions = {
    onNew: () => setDrawer((d) => ({ seq: (d?.seq ?? 0) + 1, mode: "new" })),
    onEdit: (alias: string) => setDrawer((d) => ({ seq: (d?.seq ?? 0) + 1, mode: "edit", alias })),
    onOpenConfig: openConfig,
  };

  return (
    <div className="flex h-full">
      <aside className="flex w-60 shrink-0 flex-col border-r border-line bg-card">
        <nav aria-label={t("connections.nav.label")} className="flex-1 space-y-0.5 p-2" data-testid="connections-nav">
          {items.map((id) => {
            const ItemIcon = ICONS[id];
            const on = id === current;
            return (
              <button key={id} type="button" aria-current={on ? "page" : undefined} data-testid={`nav-${id}`}
                onClick={() => setStored(id)}
                className={`flex w-full items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-sm ${on ? "bg-accent-soft font-medium text-accent-text" : "hover:bg-hover"}`}>
                <ItemIcon size={16} className="shrink-0" />
                <span className="min-w-0 flex-1 truncate">{t(`connections.nav.${id}`)}</span>
                {id === "logs" && badge !== null && (
                  <span className="rounded-full bg-danger-solid px-1.5 text-[10px] font-semibold text-white" data-testid="nav-logs-badge">
                    {badge}<span className="sr-only"> {t("connections.nav.newErrors")}</span>
                  </span>
                )}
                {id === "hosts" && configDirty && page !== "config" && (
                  <span className="h-2 w-2 rounded-full bg-amber-500" title={t("connections.nav.unsavedConfig")} data-testid="nav-hosts-unsaved">
                    <span className="sr-only">{t("connections.nav.unsavedConfigShort")}</span>
                  </span>
                )}
                {id === "diagnostics" && activeChecks > 0 && (
                  <span className="flex items-center gap-1 rounded-full bg-accent-soft px-1.5 text-[10px] font-semibold text-accent-text"
                    title={t("connections.nav.activeChecks", { count: activeChecks })} data-testid="nav-diagnostics-count">
                    <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-current" />{activeChecks}
                  </span>
                )}
                {id === "forwarding" && (
                  <span className="rounded-full bg-hover px-1.5 text-[10px] text-muted">{t("connections.nav.soon")}</span>
                )}
              </button>
            );
          })}
        </nav>
        <AccountCard />
        <AppInfoLine />
      </aside>
      <section className="min-w-0 flex-1 overflow-auto" data-testid={`connections-page-${current}`}>
        <div hidden={page !== "hosts"} className="h-full">
          <HostsPage actions={actions} />
        </div>
        {/* Each piece that loads apart waits in a boundary of its own: one page arriving must not
            put the editor, which stays mounted with its edits, on hold. */}
        {configMounted && (
          <Suspense fallback={null}>
            <div hidden={page !== "config"} className="h-full">
              <ConfigEditor request={configRequest} onDirty={setConfigDirty} onBack={() => setStored("hosts")} />
            </div>
          </Suspense>
        )}
        <Suspense fallback={null}>
          {page === "hosts" || page === "config" ? null : current === "knownHosts" ? (
            <KnownHostsPage />
          ) : current === "snippets" ? (
            <SnippetsPage />
          ) : current === "keychain" ? (
            <KeychainPage />
          ) : current === "logs" ? (
            <LogsPage />
          ) : current === "diagnostics" ? (
            <DiagnosticsPage />
          ) : current === "wt" ? (
            <WtPage />
          ) : current === "forwarding" ? (
            <Placeholder icon={Icon} title={t("connections.nav.forwarding")} text={t("connections.forwarding.summary")}
              tasks="DSK-009" />
          ) : (
            <Placeholder icon={Icon} title={t(`connections.nav.${current}`)} />
          )}
        </Suspense>
      </section>
      {drawer && <Suspense fallback={null}><HostDrawer key={drawer.seq} request={drawer} onClose={() => setDrawer(null)} onOpenConfig={openConfig} /></Suspense>}
      {dialogOpen && <Suspense fallback={null}><HostDialogs /></Suspense>}
      {wtOffered && wtEditorOpen && <Suspense fallback={null}><WtEditorHost /></Suspense>}
    </div>
  );
}

function AppInfoLine() {
  const t = useT();
  const { info, failed, unavailable } = useStore(appInfoStore, (s) => s);
  useEffect(() => loadAppInfo(), []);
  const mode = runMode();
  const left = mode === "demo" && info ? t("shell.appInfo.webPreviewMock")
    : info ? systemText(info)
      : failed ? t("shell.appInfo.coreFailed")
        : unavailable ? t("shell.appInfo.webPreview") : "…";
  return (
    <div className="flex items-center justify-between gap-2 border-t border-line px-3 py-2 font-mono text-[11px] text-muted" data-testid="app-info-line">
      <span className="truncate" data-testid="app-info-system">{left}</span>
      {info && <span data-testid="app-info-version">v{info.version}</span>}
    </div>
  );
}
