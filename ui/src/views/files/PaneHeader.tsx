import * as DM from "@radix-ui/react-dropdown-menu";
import { ArrowLeft, ArrowRight, ArrowUp, ChevronRight, Eye, EyeOff, HardDrive, House, LoaderCircle, Monitor, RefreshCw, Server, Usb } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import type { Volume } from "../../lib/commands/files";
import { isCancelled } from "../../lib/errors";
import { notSupported } from "../../lib/hostRules";
import { useOverlay } from "../../lib/overlayHooks";
import { platform } from "../../lib/platform";
import { useStore } from "../../lib/store";
import { openSftpPane, refreshHosts, setPaneSource, sshErrorText, workspaceStore, type PaneIndex } from "../../lib/workspace";
import { crumbs, formatSize, volumeLongLabel, volumeOf, volumeShortLabel, volumeUsedPercent } from "../../lib/files/listing";
import type { Pane } from "../../lib/files/paneStore";
import { viewBannerStore } from "../../lib/files/viewState";
import { trimWhiteSpace } from "../../lib/files/names";
import { ctrlHint } from "../../lib/files/keys";

const menuItem = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover";
const menuContent = "z-50 max-h-[70vh] min-w-[15rem] overflow-y-auto rounded-lg border border-line bg-card p-1 text-fg shadow-xl";
const iconButton = "rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40 disabled:hover:bg-transparent";

function withShortcut(label: string, shortcut: string): string {
  return `${label} (${shortcut})`;
}

export function PaneHeader({ index, pane, active }: { index: PaneIndex; pane: Pane; active: boolean }) {
  const t = useT();
  const os = platform();
  const listing = useStore(pane.store, (s) => s.listing);
  const back = useStore(pane.store, (s) => s.back);
  const forward = useStore(pane.store, (s) => s.forward);
  const showHidden = useStore(pane.store, (s) => s.showHidden);
  const hiddenLabel = t(showHidden ? "files.panel.hideHidden" : "files.panel.showHidden");
  const upShortcut = os === "macos" ? "⌘↑" : "Backspace";
  const hiddenShortcut = os === "macos" ? "⌘⇧." : "Ctrl+H";
  const refreshShortcut = os === "macos" ? "⌘+R" : ctrlHint(os, "R");
  return (
    <div className={`flex h-10 shrink-0 items-center gap-0.5 border-b border-line px-1.5 ${active ? "bg-accent-soft" : "bg-card"}`}>
      <SourcePicker index={index} pane={pane} />
      {pane.endpoint.volumes && <VolumesMenu pane={pane} />}
      <button type="button" className={iconButton} disabled={back.length === 0} onClick={() => pane.back()}
        aria-label={t("files.panel.back")} title={t("files.panel.back")} data-testid="pane-back"><ArrowLeft size={15} /></button>
      <button type="button" className={iconButton} disabled={forward.length === 0} onClick={() => pane.forward()}
        aria-label={t("files.panel.forward")} title={t("files.panel.forward")} data-testid="pane-forward"><ArrowRight size={15} /></button>
      <button type="button" className={iconButton} disabled={!listing || listing.parent === null} onClick={() => pane.up()}
        aria-label={t("files.panel.up")} title={withShortcut(t("files.panel.up"), upShortcut)} data-testid="pane-up"><ArrowUp size={15} /></button>
      <PathBar pane={pane} />
      <button type="button" className={`${iconButton} ${showHidden ? "text-accent-text" : ""}`} onClick={() => pane.toggleHidden()}
        aria-label={hiddenLabel} aria-pressed={showHidden} title={withShortcut(hiddenLabel, hiddenShortcut)} data-testid="pane-hidden">
        {showHidden ? <EyeOff size={15} /> : <Eye size={15} />}
      </button>
      <button type="button" className={iconButton} onClick={() => pane.refresh()} aria-label={t("files.panel.refresh")}
        title={withShortcut(t("files.panel.refresh"), refreshShortcut)} data-testid="pane-refresh"><RefreshCw size={15} /></button>
    </div>
  );
}

function Menu({ trigger, children, onOpen, testId }: { trigger: ReactNode; children: ReactNode; onOpen?: () => void; testId: string }) {
  const [open, setOpen] = useState(false);
  useOverlay(open);
  return (
    <DM.Root open={open} onOpenChange={(o) => { setOpen(o); if (o) onOpen?.(); }}>
      {trigger}
      <DM.Portal>
        <DM.Content align="start" sideOffset={4} className={menuContent} data-testid={testId}>{children}</DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}

function SourcePicker({ index, pane }: { index: PaneIndex; pane: Pane }) {
  const t = useT();
  const source = useStore(pane.store, (s) => s.source);
  const hosts = useStore(workspaceStore, (s) => s.hosts);
  const sessions = useStore(workspaceStore, (s) => s.sessions);
  useEffect(() => {
    if (workspaceStore.get().hosts === null) void refreshHosts();
  }, []);
  const tip = source.kind === "local" ? t("files.source.thisComputer") : t("files.source.server", { alias: source.alias });
  const choose = (alias: string) => {
    viewBannerStore.set({ banner: null });
    openSftpPane(index, alias).catch((error) => {
      if (isCancelled(error)) return;
      viewBannerStore.set({ banner: sshErrorText(error) });
    });
  };
  return (
    <Menu testId="source-menu" onOpen={() => void refreshHosts()} trigger={
      <DM.Trigger title={tip} aria-label={t("files.source.label", { source: tip })} data-testid="source-picker"
        className="flex h-7 max-w-[10rem] shrink-0 items-center gap-1.5 rounded-md px-2 text-sm font-medium hover:bg-hover">
        {source.kind === "local" ? <Monitor size={14} className="shrink-0" /> : <Server size={14} className="shrink-0" />}
        <span className="truncate" data-testid="source-label">{source.kind === "local" ? t("files.source.thisPc") : source.alias}</span>
      </DM.Trigger>
    }>
      <DM.Item className={menuItem} onSelect={() => setPaneSource(index, { kind: "local" })} data-testid="source-local">
        <Monitor size={14} /> {t("files.source.thisComputer")}
      </DM.Item>
      <DM.Separator className="my-1 h-px bg-line" />
      <DM.Group>
        <DM.Label className="px-2 py-1 text-xs font-medium text-muted">{t("files.source.servers")}</DM.Label>
        {hosts === null ? (
          <DM.Item className={menuItem} disabled>{t("files.source.readingConfig")}</DM.Item>
        ) : hosts.hosts.length === 0 ? (
          <DM.Item className={menuItem} disabled>{t("files.source.noHosts")}</DM.Item>
        ) : hosts.hosts.map((h) => {
          const session = sessions[h.alias];
          return (
            <DM.Item key={h.alias} className={menuItem} disabled={notSupported(h) !== null} onSelect={() => choose(h.alias)}
              data-testid="source-host" data-alias={h.alias}>
              <Server size={14} className="shrink-0" />
              <div className="min-w-0 flex-1">
                <div className="truncate">{h.alias}</div>
                <div className="truncate font-mono text-[11px] text-muted">{h.hostname}</div>
              </div>
              {session?.state === "connecting" && (
                <LoaderCircle size={14} className="animate-spin text-muted" aria-label={t("files.source.connecting")} />
              )}
              {session?.state === "connected" && (
                <span className="h-2 w-2 rounded-full bg-green-500" role="img" aria-label={t("files.source.connected")} title={t("files.source.connected")} />
              )}
            </DM.Item>
          );
        })}
      </DM.Group>
    </Menu>
  );
}

function VolumeIcon({ volume, size = 14 }: { volume: Volume | null; size?: number }) {
  return volume?.removable ? <Usb size={size} className="shrink-0" /> : <HardDrive size={size} className="shrink-0" />;
}

function VolumesMenu({ pane }: { pane: Pane }) {
  const t = useT();
  const volumes = useStore(pane.store, (s) => s.volumes);
  const home = useStore(pane.store, (s) => s.home);
  const path = useStore(pane.store, (s) => s.listing?.path ?? null);
  const current = path === null ? null : volumeOf(path, volumes);
  const short = volumeShortLabel(current);
  const long = current ? volumeLongLabel(current) : t("files.volumes.drives");
  const name = current ? t("files.volumes.driveLabel", { name: long }) : t("files.volumes.drives");
  return (
    <Menu testId="volumes-menu" onOpen={() => void pane.loadVolumes()} trigger={
      <DM.Trigger title={long} aria-label={name} data-testid="volumes-button"
        className="flex h-7 max-w-[7rem] shrink-0 items-center gap-1 rounded-md px-1.5 text-xs text-muted hover:bg-hover hover:text-fg">
        <VolumeIcon volume={current} /> <span className="truncate">{short}</span>
      </DM.Trigger>
    }>
      {home !== null && (
        <>
          <DM.Item className={menuItem} onSelect={() => void pane.navigate(home)} data-testid="volume-home">
            <House size={14} /> {t("files.volumes.home")}
          </DM.Item>
          <DM.Separator className="my-1 h-px bg-line" />
        </>
      )}
      <DM.Group>
        <DM.Label className="px-2 py-1 text-xs font-medium text-muted">{t("files.volumes.title")}</DM.Label>
        {volumes.length === 0 ? (
          <DM.Item className={menuItem} disabled>{t("files.volumes.none")}</DM.Item>
        ) : volumes.map((v) => {
          const used = volumeUsedPercent(v);
          return (
            <DM.Item key={v.mountPoint} className={`${menuItem} items-start`} onSelect={() => void pane.navigate(v.mountPoint)}
              data-testid="volume-item" data-mount={v.mountPoint}>
              <VolumeIcon volume={v} />
              <div className="min-w-0 flex-1">
                <div className="flex items-baseline gap-2">
                  <span className="truncate">{volumeLongLabel(v)}</span>
                  <span className="ml-auto shrink-0 font-mono text-[10px] text-muted">{v.fs}</span>
                </div>
                <div className="mt-1 h-1 overflow-hidden rounded bg-line" role="meter" aria-label={t("files.volumes.used")}
                  aria-valuenow={used} aria-valuemin={0} aria-valuemax={100}>
                  <div className={`h-full ${used >= 90 ? "bg-amber-500" : "bg-accent"}`} style={{ width: `${used}%` }} />
                </div>
                <div className="mt-0.5 text-[11px] text-muted">
                  {t("files.panel.free", { free: formatSize(v.availableBytes), total: formatSize(v.totalBytes) })}
                </div>
              </div>
            </DM.Item>
          );
        })}
      </DM.Group>
    </Menu>
  );
}

function PathBar({ pane }: { pane: Pane }) {
  const t = useT();
  const path = useStore(pane.store, (s) => s.listing?.path ?? null);
  const editing = useStore(pane.store, (s) => s.editingPath);
  const barRef = useRef<HTMLDivElement | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const [text, setText] = useState("");

  useLayoutEffect(() => {
    if (editing) {
      setText(path ?? "");
      requestAnimationFrame(() => {
        inputRef.current?.focus();
        inputRef.current?.select();
      });
    }
  }, [editing, path]);
  useLayoutEffect(() => {
    const bar = barRef.current;
    if (bar) bar.scrollLeft = bar.scrollWidth;
  }, [path, editing]);

  const end = (go: boolean) => {
    if (!pane.get().editingPath) return;
    pane.setEditingPath(false);
    const target = trimWhiteSpace(text);
    if (go && target !== "") void pane.navigate(target);
    else pane.focusList();
  };

  if (editing) {
    return (
      <input ref={inputRef} value={text} onChange={(e) => setText(e.target.value)} aria-label={t("files.path.input")}
        data-testid="path-input" spellCheck={false}
        onKeyDown={(e) => {
          if (e.key === "Enter") { e.preventDefault(); end(true); }
          else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); end(false); }
        }}
        onBlur={() => end(false)}
        className="mx-1 h-7 min-w-0 flex-1 rounded-md border border-accent bg-page px-2 font-mono text-xs outline-none" />
    );
  }
  const list = path === null ? [] : crumbs(path);
  return (
    <div ref={barRef} role="navigation" aria-label={t("files.path.label")} title={t("files.path.hint")} data-testid="path-bar"
      onClick={(e) => { if (!(e.target as HTMLElement).closest("[data-crumb]") && path !== null) pane.setEditingPath(true); }}
      className="no-scrollbar mx-1 flex h-7 min-w-0 flex-1 cursor-text items-center overflow-x-auto rounded-md border border-line bg-page px-1 text-xs">
      {list.map((c, i) => {
        const last = i === list.length - 1;
        return (
          <span key={c.path} className="flex shrink-0 items-center">
            {i > 0 && <ChevronRight size={12} className="mx-0.5 text-muted" />}
            {last ? (
              <span aria-current="location" className="px-1 font-medium" data-crumb data-testid="crumb-current">{c.label}</span>
            ) : (
              <button type="button" data-crumb data-testid="crumb" onClick={() => void pane.navigate(c.path)}
                className="cursor-pointer rounded px-1 text-muted hover:bg-hover hover:text-fg">{c.label}</button>
            )}
          </span>
        );
      })}
    </div>
  );
}
