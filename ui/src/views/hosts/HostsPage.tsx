import { AlertCircle, Check, ChevronDown, ChevronRight, FileCode2, Folder, LayoutGrid, List, Loader2, MoreHorizontal, Pencil, Plus, RefreshCw, Search, Server, SquareTerminal, Usb, X } from "lucide-react";
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { useStore } from "../../lib/store";
import { usePersistedValue } from "../../lib/persisted";
import { StorageKeys } from "../../lib/storage";
import { hostsMetaStore, loadHostsMeta } from "../../lib/hostsMeta";
import {
  addressLine, effectiveOs, groupCounts, hostMeta, hostsPageContent, notSupported, osInfo, subtitle, tileColors,
} from "../../lib/hostRules";
import { refreshHosts, sessionErrorText, workspaceStore, type SessionRecord } from "../../lib/workspace";
import { showToast } from "../../lib/toasts";
import type { SshHost } from "../../lib/commands/ssh";
import type { HostGroup, HostsMeta } from "../../lib/commands/stores";
import { useOverlay } from "../../lib/overlayHooks";
import { openHostDialog } from "../../lib/hostDialogs";
import { diagStore } from "../../lib/diag/store";
import type { Reachability } from "../../lib/commands/diag";
import { Button } from "../../components/ui";
import { HostPicker, startTerminal } from "../../components/HostPicker";
import { HostMenuItems, menuContent, type HostActions, type Kit } from "./HostMenu";
import { useDeferredContextMenu, useDeferredTrigger, type PlainTriggerProps } from "../../components/deferredTrigger";
import { menuKit, type MenuKit } from "../../components/menuKit";

type ViewMode = "grid" | "list";
const isViewMode = (v: unknown): v is ViewMode => v === "grid" || v === "list";

export function SearchField({ value, onChange, label, placeholder, width = "16rem", testId = "hosts-search" }: {
  value: string; onChange: (v: string) => void; label: string; placeholder?: string; width?: string; testId?: string;
}) {
  const t = useT();
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && value) { e.preventDefault(); e.stopPropagation(); onChange(""); }
  };
  return (
    <div className="relative" style={{ width }}>
      <Search size={14} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-muted" />
      <input type="search" value={value} aria-label={label} placeholder={placeholder} spellCheck={false} autoComplete="off"
        onChange={(e) => onChange(e.target.value)} onKeyDown={onKey} data-testid={testId}
        className="h-8 w-full rounded-md border border-line bg-page pl-7 pr-7 text-sm outline-none focus:border-accent" />
      {value && (
        <button type="button" aria-label={t("connections.clearSearch")} title={t("connections.clearSearch")} onClick={() => onChange("")}
          className="absolute right-1.5 top-1/2 -translate-y-1/2 rounded p-0.5 text-muted hover:text-fg"><X size={12} /></button>
      )}
    </div>
  );
}

export function EmptyState({ icon, title, text, actions, testId }: { icon: ReactNode; title: ReactNode; text?: ReactNode; actions?: ReactNode; testId?: string }) {
  return (
    <div className="flex flex-col items-center justify-center px-6 py-16 text-center" data-testid={testId}>
      <div className="mb-3 rounded-xl border border-line p-3 text-muted">{icon}</div>
      <div className="font-medium">{title}</div>
      {text && <div className="mt-1 max-w-[28rem] text-sm text-muted">{text}</div>}
      {actions && <div className="mt-4 flex gap-2">{actions}</div>}
    </div>
  );
}

export function ErrorBlock({ text, onRetry, testId = "hosts-error" }: { text: string; onRetry: () => void; testId?: string }) {
  const t = useT();
  return (
    <div className="flex flex-col items-center justify-center gap-3 px-6 py-16 text-center" data-testid={testId}>
      <div className="select-text text-sm text-danger" data-selectable>{text}</div>
      <Button small onClick={onRetry}>{t("common.retry")}</Button>
    </div>
  );
}

export function Tile({ host, meta, size, connecting, connected }: {
  host: Pick<SshHost, "alias" | "hostname">; meta: ReturnType<typeof hostMeta>; size: "xs" | "sm" | "md" | "lg"; connecting?: boolean; connected?: boolean;
}) {
  const dim = { xs: "1.125rem", sm: "1.5rem", md: "2.25rem", lg: "2.75rem" }[size];
  const colors = tileColors(host, meta);
  const os = osInfo(effectiveOs(host, meta));
  const icon = size === "xs" ? 11 : 14;
  return (
    <div className={`relative flex shrink-0 items-center justify-center font-mono font-bold ${size === "xs" ? "rounded text-[7px] leading-none" : "rounded-lg text-[11px]"} ${colors ? "" : "border border-line bg-hover text-muted"}`}
      style={{ width: dim, height: dim, ...(colors ? { background: colors.background, color: colors.foreground } : {}) }}>
      {connecting ? <Loader2 size={icon} className="animate-spin" /> : os?.mark ? os.mark : <Server size={icon} />}
      {connected && <span className="absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5 rounded-full border-2 border-card bg-green-500" />}
    </div>
  );
}

function statusLine(t: ReturnType<typeof useT>, host: SshHost, session: SessionRecord | undefined) {
  if (session?.state === "connecting") return { kind: "busy" as const, text: t(session.stage === "authenticating" ? "hosts.card.authenticating" : "hosts.card.connecting") };
  if (session?.state === "error") return { kind: "error" as const, ...sessionErrorText(session) };
  const what = notSupported(host);
  if (what) return { kind: "warn" as const, text: t("hosts.card.unsupported", { what }) };
  return null;
}

function cardLabel(t: ReturnType<typeof useT>, host: SshHost, sub: string, os: string | null, connected: boolean) {
  const params = { alias: host.alias, subtitle: sub, os: os ?? "" };
  if (os) return t(connected ? "hosts.card.labelOsConnected" : "hosts.card.labelOs", params);
  return t(connected ? "hosts.card.labelConnected" : "hosts.card.label", params);
}

function osLabel(t: ReturnType<typeof useT>, id: string | null): string | null {
  if (!id) return null;
  return id === "generic" ? t("hosts.os.generic") : osInfo(id)?.label ?? null;
}

function HostItem({ host, doc, session, actions, mode }: {
  host: SshHost; doc: HostsMeta | null; session: SessionRecord | undefined; actions: HostActions; mode: ViewMode;
}) {
  const t = useT();
  const [menuOpen, setMenuOpen] = useState(false);
  const [ctxOpen, setCtxOpen] = useState(false);
  useOverlay(menuOpen || ctxOpen);
  const meta = hostMeta(doc, host.alias);
  const connected = session?.state === "connected";
  const connecting = session?.state === "connecting";
  const inert = connecting || notSupported(host) !== null;
  const address = addressLine(host);
  const sub = mode === "list" ? address : subtitle(host, meta);
  const label = cardLabel(t, host, sub, osLabel(t, effectiveOs(host, meta)), connected);
  const status = statusLine(t, host, session);
  const open = () => { if (!inert) startTerminal(host.alias); };
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") { e.preventDefault(); open(); }
  };
  const group = meta.group !== null ? doc?.groups.find((g) => g.id === meta.group) ?? null : null;
  const watched = useStore(diagStore, (s) => s.watched[host.alias]);
  const context = useDeferredContextMenu<HTMLDivElement>();
  const moreButton = (
    <MoreMenuButton open={menuOpen} onOpenChange={setMenuOpen} look={{
      "aria-label": t("hosts.card.more", { alias: host.alias }), "data-testid": "host-more",
      onClick: (e: React.MouseEvent) => e.stopPropagation(), className: "rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg",
    }} content={(DM) => (
      <DM.Content align="end" className={menuContent} data-testid="host-menu">
        <HostMenuItems kit={DM} host={host} doc={doc} session={session} actions={actions} />
      </DM.Content>
    )} />
  );

  // The buttons lie over the right end of the item only while shown, so the status text has the
  // whole width the rest of the time.
  const buttons = (
    <div className={`absolute right-2 top-1/2 flex -translate-y-1/2 items-center gap-0.5 rounded-md ${mode === "grid" ? "bg-card" : "bg-hover"} ${menuOpen ? "" : "opacity-0 group-hover:opacity-100 group-focus-within:opacity-100"}`}>
      <button type="button" aria-label={t("hosts.card.openTerminal")} title={t("hosts.card.openTerminal")} disabled={inert}
        onClick={(e) => { e.stopPropagation(); open(); }} data-testid="host-open-terminal"
        className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40"><SquareTerminal size={15} /></button>
      <button type="button" aria-label={t("hosts.card.edit")} title={t("hosts.card.edit")}
        onClick={(e) => { e.stopPropagation(); actions.onEdit(host.alias); }} data-testid="host-edit"
        className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg"><Pencil size={15} /></button>
      {moreButton}
    </div>
  );

  // A status text takes up to two lines before it is cut.
  const statusNode = status ? (
    <div className={`flex min-w-0 items-start gap-1 text-xs leading-4 ${status.kind === "error" ? "text-danger" : status.kind === "warn" ? "text-warn" : "text-muted"}`}
      title={status.kind === "error" ? [status.text, status.detail].filter(Boolean).join("\n") : status.text} data-testid="host-status">
      {status.kind === "error" && <AlertCircle size={12} className="mt-0.5 shrink-0" />}
      <span className="line-clamp-2 min-w-0 break-words" data-testid="host-status-text">{status.text}</span>
    </div>
  ) : null;

  const body = mode === "grid" ? (
    <div role="button" tabIndex={0} aria-label={label} aria-disabled={inert} onKeyDown={onKey} onDoubleClick={open}
      ref={context.ref} onContextMenu={context.onContextMenu} data-testid={`host-card-${host.alias}`} data-alias={host.alias} data-state={session?.state ?? "idle"}
      className={`group relative flex h-[68px] items-center gap-3 rounded-xl border bg-card px-3 outline-none focus-visible:ring-2 focus-visible:ring-accent ${connected ? "border-green-500 ring-1 ring-green-500/40" : "border-line hover:border-accent/50"}`}>
      <Tile host={host} meta={meta} size="md" connecting={connecting} connected={connected} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-sm font-semibold" title={host.alias} data-testid="host-alias">{host.alias}</span>
          {watched && <WatchBadge state={watched} compact />}
        </div>
        {statusNode ?? (
          <div className={`truncate text-xs text-muted ${meta.tags.length === 0 ? "font-mono" : ""}`} title={address} data-testid="host-subtitle">{sub}</div>
        )}
      </div>
      {buttons}
    </div>
  ) : (
    <div role="button" tabIndex={0} aria-label={label} aria-disabled={inert} onKeyDown={onKey} onDoubleClick={open}
      ref={context.ref} onContextMenu={context.onContextMenu} data-testid={`host-row-${host.alias}`} data-alias={host.alias} data-state={session?.state ?? "idle"}
      className="group relative grid h-12 items-center gap-3 border-b border-line px-3 outline-none hover:bg-hover focus-visible:ring-2 focus-visible:ring-accent"
      style={{ gridTemplateColumns: "minmax(12rem,1.4fr) minmax(10rem,1.2fr) minmax(6rem,1fr) minmax(6rem,0.8fr) 5.5rem" }}>
      <div className="flex min-w-0 items-center gap-2">
        <Tile host={host} meta={meta} size="sm" connecting={connecting} connected={connected} />
        <span className="truncate text-sm font-medium" title={host.alias}>{host.alias}</span>
        {watched && <WatchBadge state={watched} />}
      </div>
      <span className="truncate font-mono text-xs text-muted">{address}</span>
      <span className="truncate text-xs">{meta.tags.length > 0 ? meta.tags.join(", ") : "—"}</span>
      {/* The last column stays free for the row's buttons: the state text stops before them. */}
      <span className="min-w-0 text-xs">
        {connected ? <span className="block truncate text-ok">{t("hosts.card.connected")}</span>
          : statusNode ?? <span className="block truncate" title={group?.name}>{group?.name ?? "—"}</span>}
      </span>
      {buttons}
    </div>
  );

  if (!context.live) return body;
  const { CM } = menuKit();
  return (
    <CM.Root onOpenChange={setCtxOpen}>
      <CM.Trigger asChild>{body}</CM.Trigger>
      <CM.Portal>
        <CM.Content className={menuContent} data-testid="host-context-menu">
          <HostMenuItems kit={CM} host={host} doc={doc} session={session} actions={actions} />
        </CM.Content>
      </CM.Portal>
    </CM.Root>
  );
}

const WATCH_TONE: Record<Reachability, string> = {
  up: "bg-green-500/15 text-ok",
  down: "bg-red-500/15 text-danger",
  unknown: "bg-hover text-muted",
};

/** A running check of this host: a small tinted square on cards, a pill with the state's text in rows. */
function WatchBadge({ state, compact }: { state: Reachability; compact?: boolean }) {
  const t = useT();
  const title = t("diag.card.watching", { state: t(`diag.run.state.${state}`) });
  if (compact) {
    return (
      <span title={title} aria-label={title} role="img" data-testid="host-watch" data-state={state}
        className={`inline-flex h-4 w-4 shrink-0 items-center justify-center rounded ${WATCH_TONE[state]}`}>
        {state === "up" ? <Check size={11} /> : state === "down" ? <X size={11} /> : <Loader2 size={11} className="animate-spin" />}
      </span>
    );
  }
  return (
    <span title={title} data-testid="host-watch" data-state={state} className={`inline-flex shrink-0 items-center gap-1 rounded-full px-1.5 text-[10px] ${WATCH_TONE[state]}`}>
      <span className="h-1.5 w-1.5 rounded-full bg-current" />{t(`diag.run.state.${state}`)}
    </span>
  );
}

/** A card's "…" button: a plain button until first touched, then its dropdown menu's trigger. */
function MoreMenuButton({ open, onOpenChange, look, content }: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  look: PlainTriggerProps;
  content: (kit: MenuKit["DM"]) => ReactNode;
}) {
  const more = useDeferredTrigger("menu");
  const icon = <MoreHorizontal size={15} />;
  if (!more.live) return <button {...more.plain} {...look} ref={more.ref}>{icon}</button>;
  const { DM } = menuKit();
  return (
    <DM.Root open={open} onOpenChange={onOpenChange}>
      <DM.Trigger ref={more.ref} {...look}>{icon}</DM.Trigger>
      <DM.Portal>{content(DM)}</DM.Portal>
    </DM.Root>
  );
}

function GroupCard({ group, count, onOpen }: { group: HostGroup; count: number; onOpen: () => void }) {
  const t = useT();
  const [menuOpen, setMenuOpen] = useState(false);
  const [ctxOpen, setCtxOpen] = useState(false);
  useOverlay(menuOpen || ctxOpen);
  const countText = t("hosts.count", { count });
  const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover";
  const context = useDeferredContextMenu<HTMLDivElement>();
  const items = (K: Kit) => (
    <>
      <K.Item className={item} onSelect={onOpen}>{t("hosts.card.groupOpen")}</K.Item>
      <K.Item className={item} onSelect={() => openHostDialog({ kind: "group", group })} data-testid="group-menu-edit">{t("hosts.card.groupEdit")}</K.Item>
      <K.Separator className="my-1 h-px bg-line" />
      <K.Item className={`${item} text-danger`} onSelect={() => openHostDialog({ kind: "deleteGroup", group, count })} data-testid="group-menu-delete">
        {t("hosts.card.groupDelete")}
      </K.Item>
    </>
  );
  const moreButton = (
    <MoreMenuButton open={menuOpen} onOpenChange={setMenuOpen} look={{
      "aria-label": t("hosts.card.groupActions", { name: group.name }), "data-testid": "group-more",
      className: `mr-2 rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg ${menuOpen ? "" : "opacity-0 group-hover:opacity-100 group-focus-within:opacity-100"}`,
    }} content={(DM) => <DM.Content align="end" className={menuContent}>{items(DM)}</DM.Content>} />
  );
  const card = (
    <div ref={context.ref} onContextMenu={context.onContextMenu}
      className="group relative flex h-[68px] items-center rounded-xl border border-line bg-card hover:border-accent/50" data-testid={`group-card-${group.id}`}>
      <button type="button" onClick={onOpen} aria-label={t("hosts.card.group", { name: group.name, count: countText })}
        className="flex h-full min-w-0 flex-1 items-center gap-3 rounded-xl px-3 text-left outline-none focus-visible:ring-2 focus-visible:ring-accent">
        <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-white" style={{ background: group.color ?? "var(--color-accent, #3b82f6)" }}>
          <Folder size={16} />
        </div>
        <div className="min-w-0">
          <div className="truncate text-sm font-semibold">{group.name}</div>
          <div className="text-xs text-muted">{countText}</div>
        </div>
      </button>
      {moreButton}
    </div>
  );
  if (!context.live) return card;
  const { CM } = menuKit();
  return (
    <CM.Root onOpenChange={setCtxOpen}>
      <CM.Trigger asChild>{card}</CM.Trigger>
      <CM.Portal><CM.Content className={menuContent}>{items(CM)}</CM.Content></CM.Portal>
    </CM.Root>
  );
}

function SectionHeading({ title, count }: { title: string; count: number }) {
  return (
    <h3 className="mb-2 mt-4 flex items-baseline gap-2 text-xs font-bold uppercase tracking-wide">
      {title} <span className="font-normal text-muted">{count}</span>
    </h3>
  );
}

/** The toolbar's menu of other things to add, beside New host. */
function AddMenu({ actions }: { actions: HostActions }) {
  const t = useT();
  const deferred = useDeferredTrigger("menu");
  const look = { "aria-label": t("hosts.toolbar.moreAdd"), "data-testid": "hosts-add-menu", className: "rounded-r-md border-l border-white/20 bg-accent px-1.5 text-white" };
  if (!deferred.live) return <button {...deferred.plain} {...look} ref={deferred.ref}><ChevronDown size={14} /></button>;
  const { DM } = menuKit();
  return (
    <DM.Root>
      <DM.Trigger ref={deferred.ref} {...look}><ChevronDown size={14} /></DM.Trigger>
      <DM.Portal>
        <DM.Content align="start" className={menuContent}>
          <DM.Item className="rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover" onSelect={() => actions.onNew()}>{t("hosts.toolbar.newHost")}</DM.Item>
          <DM.Item className="rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover" data-testid="hosts-new-group"
            onSelect={() => openHostDialog({ kind: "group", group: null })}>{t("hosts.toolbar.newGroup")}</DM.Item>
          <DM.Separator className="my-1 h-px bg-line" />
          <DM.Item className="flex items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover" onSelect={() => actions.onOpenConfig()}
            data-testid="hosts-open-config">
            <FileCode2 size={14} /> {t("hosts.toolbar.openConfig")}
          </DM.Item>
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}

export function HostsPage({ actions }: { actions: HostActions }) {
  const t = useT();
  const rich = useRichT();
  const hosts = useStore(workspaceStore, (s) => s.hosts);
  const hostsError = useStore(workspaceStore, (s) => s.hostsError);
  const sessions = useStore(workspaceStore, (s) => s.sessions);
  const { doc, error: metaError } = useStore(hostsMetaStore, (s) => s);
  const [query, setQuery] = useState("");
  const [openGroup, setOpenGroup] = useState<string | null>(null);
  const [mode, setMode] = usePersistedValue<ViewMode>(StorageKeys.connectionsHostsView, "grid", isViewMode);
  const reload = () => { void refreshHosts(); void loadHostsMeta(); };

  const list = hosts?.hosts ?? [];
  const content = hostsPageContent(list, doc, query, openGroup);
  const counts = groupCounts(list, doc);
  const openGroupRecord = content.openGroup !== null ? doc?.groups.find((g) => g.id === content.openGroup) ?? null : null;
  const searching = query.trim() !== "";
  const grid = "grid gap-2 [grid-template-columns:repeat(auto-fill,minmax(16rem,1fr))]";

  let body: ReactNode;
  if (hostsError !== null) body = <ErrorBlock text={hostsError} onRetry={() => { void refreshHosts(); }} />;
  else if (hosts === null) {
    body = (
      <div role="status" aria-busy="true" aria-label={t("hosts.reading")} className="p-4" data-testid="hosts-reading">
        <div className="mb-4 h-3 w-24 animate-pulse rounded bg-hover" />
        <div className={grid}>{Array.from({ length: 6 }, (_, i) => <div key={i} className="h-[68px] animate-pulse rounded-xl bg-hover" />)}</div>
      </div>
    );
  } else if (list.length === 0 && (doc?.groups.length ?? 0) === 0) {
    body = (
      <EmptyState icon={<Server size={20} />} title={t("hosts.empty.title")} testId="hosts-empty"
        text={rich("hosts.empty.text", { host: <code className="font-mono">Host</code> })}
        actions={<>
          <Button small variant="solid" onClick={() => actions.onNew()}>{t("hosts.toolbar.newHost")}</Button>
          <Button small onClick={() => actions.onOpenConfig()}>{t("hosts.toolbar.openConfig")}</Button>
        </>} />
    );
  } else {
    body = (
      <div className="p-4">
        {openGroupRecord && (
          <nav aria-label={t("hosts.breadcrumb")} className="mb-2 flex items-center gap-1 text-sm">
            <button type="button" className="text-muted hover:text-fg" onClick={() => setOpenGroup(null)}>{t("hosts.allHosts")}</button>
            <ChevronRight size={14} className="text-muted" />
            <span aria-current="page" className="font-medium">{openGroupRecord.name}</span>
            <Button small variant="ghost" className="ml-2" data-testid="hosts-edit-group"
              onClick={() => openHostDialog({ kind: "group", group: openGroupRecord })}>{t("hosts.editGroup")}</Button>
          </nav>
        )}
        {content.groups.length > 0 && (
          <section>
            <SectionHeading title={t("hosts.groups")} count={content.groups.length} />
            <div className={grid}>
              {content.groups.map((g) => (
                <GroupCard key={g.id} group={g} count={counts.get(g.id) ?? 0} onOpen={() => { setOpenGroup(g.id); setQuery(""); }} />
              ))}
            </div>
          </section>
        )}
        <section>
          <SectionHeading title={t(searching ? "hosts.found" : "hosts.title")} count={content.hosts.length} />
          {content.hosts.length === 0 ? (
            searching ? (
              <EmptyState icon={<Search size={20} />} title={t("common.nothingFound")} text={t("hosts.noMatches")}
                actions={<Button small onClick={() => setQuery("")}>{t("hosts.resetSearch")}</Button>} />
            ) : openGroupRecord ? (
              <EmptyState icon={<Folder size={20} />} title={t("hosts.emptyGroup")} text={t("hosts.emptyGroupHint", { group: openGroupRecord.name })} />
            ) : (
              <div className="rounded-xl border border-dashed border-line p-6 text-center text-sm text-muted">{t("hosts.allGrouped")}</div>
            )
          ) : mode === "grid" ? (
            <div className={grid} data-testid="hosts-grid">
              {content.hosts.map((h) => <HostItem key={h.alias} host={h} doc={doc} session={sessions[h.alias]} actions={actions} mode="grid" />)}
            </div>
          ) : (
            <div className="rounded-xl border border-line" data-testid="hosts-list">
              <div className="grid gap-3 border-b border-line px-3 py-2 text-xs font-medium text-muted"
                style={{ gridTemplateColumns: "minmax(12rem,1.4fr) minmax(10rem,1.2fr) minmax(6rem,1fr) minmax(6rem,0.8fr) 5.5rem" }}>
                <span>{t("hosts.columns.host")}</span><span>{t("hosts.columns.address")}</span><span>{t("hosts.columns.tags")}</span>
                <span>{t("hosts.columns.groupState")}</span><span />
              </div>
              {content.hosts.map((h) => <HostItem key={h.alias} host={h} doc={doc} session={sessions[h.alias]} actions={actions} mode="list" />)}
            </div>
          )}
        </section>
      </div>
    );
  }

  const tb = "h-8 text-[11px] uppercase tracking-wide";
  return (
    <div className="flex h-full flex-col" data-testid="hosts-page">
      <div className="flex min-h-[3.5rem] flex-wrap items-center gap-2 border-b border-line px-4 py-2">
        <div className="inline-flex">
          <Button variant="solid" className={`${tb} rounded-r-none`} onClick={() => actions.onNew()} data-testid="hosts-new-host"><Plus size={14} /> {t("hosts.toolbar.newHost")}</Button>
          <AddMenu actions={actions} />
        </div>
        <HostPicker trigger={(props) => (
          <Button className={tb} {...props} data-testid="hosts-terminal"><SquareTerminal size={14} /> {t("hosts.toolbar.terminal")}</Button>
        )} />
        <Button className={`${tb} opacity-50`} title={t("hosts.toolbar.serialHint")}
          onClick={() => showToast({ tone: "info", text: t("hosts.toolbar.serialSoon") })}><Usb size={14} /> {t("hosts.toolbar.serial")}</Button>
        <div className="flex-1" />
        <SearchField value={query} onChange={setQuery} label={t("hosts.toolbar.searchLabel")} placeholder={t("hosts.toolbar.searchPlaceholder")} width="15rem" />
        <div role="group" aria-label={t("hosts.toolbar.view")} className="inline-flex rounded-md border border-line p-0.5">
          {(["grid", "list"] as const).map((m) => (
            <button key={m} type="button" aria-pressed={mode === m} aria-label={t(`hosts.toolbar.${m}`)} title={t(`hosts.toolbar.${m}`)}
              onClick={() => setMode(m)} data-testid={`hosts-view-${m}`}
              className={`rounded p-1 ${mode === m ? "bg-hover text-fg" : "text-muted"}`}>
              {m === "grid" ? <LayoutGrid size={14} /> : <List size={14} />}
            </button>
          ))}
        </div>
        <button type="button" aria-label={t("hosts.toolbar.reload")} title={t("hosts.toolbar.reloadHint")} onClick={reload} data-testid="hosts-reload"
          className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg"><RefreshCw size={15} /></button>
      </div>
      {hosts && hosts.warnings.length > 0 && (
        <div className="border-b border-amber-500/30 bg-amber-500/10 px-4 py-2 font-mono text-xs text-warn" data-selectable data-testid="hosts-warnings">
          {hosts.warnings.map((w, i) => <div key={i} className="select-text">{w}</div>)}
        </div>
      )}
      {metaError !== null && (
        <div className="flex items-center gap-3 border-b border-red-500/30 bg-red-500/10 px-4 py-2 text-xs text-danger" data-testid="hosts-meta-error">
          <span className="flex-1">{t("hosts.metaError", { error: metaError })}</span>
          <Button small onClick={() => { void loadHostsMeta(); }}>{t("common.retry")}</Button>
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto">{body}</div>
    </div>
  );
}
