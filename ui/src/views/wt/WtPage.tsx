import * as AD from "@radix-ui/react-alert-dialog";
import * as DM from "@radix-ui/react-dropdown-menu";
import { AlertTriangle, ExternalLink, Loader2, MoreHorizontal, Pencil, Plus, RefreshCw, SquareTerminal, Trash2 } from "lucide-react";
import { useState } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { useOverlay } from "../../lib/overlayHooks";
import { usePersistedValue } from "../../lib/persisted";
import { StorageKeys } from "../../lib/storage";
import { workspaceStore } from "../../lib/workspace";
import { errorLine } from "../../lib/errors";
import {
  MAX_HOST_SHORTCUTS, deleteWtProfile, loadWtState, openWtEditor, openWtProfile, profileForHost, wtStore, type WtProfile,
} from "../../lib/wt";
import { Button } from "../../components/ui";
import { ConfirmDialog } from "../../components/Dialog";
import { WtPreview } from "./WtPreview";

const isBool = (v: unknown): v is boolean => typeof v === "boolean";

export default function WtPage() {
  const t = useT();
  const { data, error } = useStore(wtStore, (s) => s);
  const hosts = useStore(workspaceStore, (s) => s.hosts?.hosts ?? null);
  const [hintHidden, setHintHidden] = usePersistedValue<boolean>(StorageKeys.wtRestartHintHidden, false, isBool);
  const [deleting, setDeleting] = useState<WtProfile | null>(null);

  const notFound = data !== null && data.wtPath === null && data.installs.length === 0;
  const labels = data && data.installs.length > 0 ? data.installs.map((i) => i.label).join(", ") : "Windows Terminal";
  const withoutProfile = (hosts ?? []).filter((h) => !profileForHost(data, h.alias)).slice(0, MAX_HOST_SHORTCUTS);

  return (
    <div className="flex h-full flex-col" data-testid="wt-page">
      <header className="flex items-center gap-3 border-b border-line px-6 py-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-base font-semibold">Windows Terminal</h2>
          <div className="flex min-w-0 items-center gap-1.5 text-xs text-muted" data-testid="wt-status">
            {data === null ? "Windows Terminal"
              : notFound ? (
                <><AlertTriangle size={12} className="shrink-0 text-warn" /><span>{t("wt.page.notFound")}</span></>
              ) : (
                <>
                  <span className="h-2 w-2 shrink-0 rounded-full bg-green-500" />
                  <span className="shrink-0">{labels}</span>
                  {data.fragmentPath && (
                    <span className="min-w-0 truncate">· <span className="font-mono" data-selectable title={data.fragmentPath}>{data.fragmentPath}</span></span>
                  )}
                </>
              )}
          </div>
        </div>
        <Button variant="ghost" onClick={() => void loadWtState()} title={t("wt.page.reloadHint")} aria-label={t("wt.page.reload")}
          data-testid="wt-reload"><RefreshCw size={14} /></Button>
        <Button variant="solid" disabled={data === null} onClick={() => openWtEditor({ profile: null, host: null })} data-testid="wt-new">
          <Plus size={14} /> {t("wt.page.newProfile")}
        </Button>
      </header>

      {data && data.warnings.length > 0 && (
        <div role="alert" className="border-b border-amber-500/30 bg-amber-500/10 px-6 py-2 font-mono text-xs text-warn"
          data-selectable data-testid="wt-warnings">
          {data.warnings.map((w, i) => <div key={i}>{w}</div>)}
        </div>
      )}
      {data && data.profiles.length > 0 && !hintHidden && (
        <div className="flex items-center gap-3 border-b border-line bg-accent-soft px-6 py-2 text-sm" data-testid="wt-restart-hint">
          <span className="flex-1">{t("wt.page.restartHint")}</span>
          <Button small onClick={() => setHintHidden(true)} data-testid="wt-restart-hint-hide">{t("wt.page.gotIt")}</Button>
        </div>
      )}

      <div className="min-h-0 flex-1 overflow-y-auto p-6">
        {error ? (
          <div role="alert" className="rounded-lg border border-red-500/30 bg-red-500/5 p-4 text-sm" data-testid="wt-error">
            <div className="text-danger" data-selectable>{error}</div>
            <Button className="mt-3" onClick={() => void loadWtState()}>{t("common.retry")}</Button>
          </div>
        ) : data === null ? (
          <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted" data-testid="wt-searching">
            <Loader2 size={16} className="animate-spin" /> {t("wt.page.searching")}
          </div>
        ) : data.profiles.length === 0 ? (
          <div className="mx-auto max-w-lg py-12 text-center" data-testid="wt-empty">
            <SquareTerminal size={32} className="mx-auto text-muted" />
            <h3 className="mt-3 text-base font-semibold">{t("wt.page.emptyTitle")}</h3>
            <p className="mt-1 text-sm text-muted">{t("wt.page.emptyText")}</p>
            <Button variant="solid" className="mt-4" onClick={() => openWtEditor({ profile: null, host: null })} data-testid="wt-create">
              {t("wt.page.create")}
            </Button>
            {withoutProfile.length > 0 && (
              <div className="mt-6">
                <div className="text-xs text-muted">{t("wt.page.orForHost")}</div>
                <div className="mt-2 flex flex-wrap justify-center gap-2">
                  {withoutProfile.map((h) => (
                    <Button key={h.alias} small onClick={() => openWtEditor({ profile: null, host: h.alias })} data-testid={`wt-for-host-${h.alias}`}>
                      {h.alias}
                    </Button>
                  ))}
                </div>
              </div>
            )}
          </div>
        ) : (
          <div role="list" aria-label={t("wt.page.list")} className="grid grid-cols-[repeat(auto-fill,minmax(18rem,1fr))] gap-4" data-testid="wt-list">
            {data.profiles.map((p) => (
              <ProfileCard key={p.id} profile={p} canOpen={data.wtPath !== null}
                missingHost={p.kind === "ssh" && hosts !== null && p.host !== null && !hosts.some((h) => h.alias === p.host)}
                onDelete={() => setDeleting(p)} />
            ))}
          </div>
        )}
      </div>
      {deleting && <DeleteProfile profile={deleting} onClose={() => setDeleting(null)} />}
    </div>
  );
}

function ProfileCard({ profile, canOpen, missingHost, onDelete }: {
  profile: WtProfile; canOpen: boolean; missingHost: boolean; onDelete: () => void;
}) {
  const t = useT();
  const schemes = useStore(wtStore, (s) => s.data?.schemes ?? []);
  const scheme = schemes.find((s) => s.name === profile.colorScheme) ?? null;
  const [opening, setOpening] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  useOverlay(menuOpen);
  const open = () => {
    setOpening(true);
    setFailure(null);
    openWtProfile(profile.id).catch((error) => setFailure(errorLine(error))).finally(() => setOpening(false));
  };
  const edit = () => openWtEditor({ profile });
  return (
    <div role="listitem" className="rounded-xl border border-line bg-card p-3" data-testid="wt-card" data-id={profile.id}>
      <button type="button" className="block w-full text-left" aria-label={t("wt.page.editProfile", { name: profile.name })}
        onClick={edit} data-testid="wt-card-preview">
        <WtPreview compact scheme={scheme} profile={profile} />
      </button>
      <div className="mt-3 min-w-0">
        <div className="truncate font-semibold" data-testid="wt-card-name">{profile.name}</div>
        <div className="truncate font-mono text-xs text-muted" data-selectable title={profile.command} data-testid="wt-card-command">{profile.command}</div>
        <div className="text-xs text-muted">{profile.colorScheme ?? t("wt.page.defaultScheme")}</div>
        {missingHost && profile.host && (
          <div className="mt-1 flex items-center gap-1 text-xs text-warn" data-testid="wt-card-missing-host">
            <AlertTriangle size={12} /> {t("wt.page.missingHost", { host: profile.host })}
          </div>
        )}
        {failure && <div role="alert" className="mt-1 text-xs text-danger" data-selectable data-testid="wt-card-error">{failure}</div>}
      </div>
      <div className="mt-3 flex items-center gap-2">
        <Button small variant="solid" disabled={opening || !canOpen} onClick={open} data-testid="wt-card-open">
          {opening ? <Loader2 size={12} className="animate-spin" /> : <ExternalLink size={12} />} {t("wt.page.openInWt")}
        </Button>
        <Button small onClick={edit} data-testid="wt-card-edit"><Pencil size={12} /> {t("wt.page.edit")}</Button>
        <DM.Root open={menuOpen} onOpenChange={setMenuOpen}>
          <DM.Trigger asChild>
            <button type="button" aria-label={t("wt.page.more", { name: profile.name })} data-testid="wt-card-more"
              className="ml-auto rounded-md p-1 text-muted hover:bg-hover"><MoreHorizontal size={16} /></button>
          </DM.Trigger>
          <DM.Portal>
            <DM.Content align="end" sideOffset={4} className="z-50 min-w-[12rem] rounded-lg border border-line bg-card p-1 text-fg shadow-xl">
              <DM.Item onSelect={edit} className="flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover">
                <Pencil size={14} /> {t("wt.page.edit")}
              </DM.Item>
              <DM.Separator className="my-1 h-px bg-line" />
              <DM.Item onSelect={onDelete} data-testid="wt-card-delete"
                className="flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm text-danger outline-none data-[highlighted]:bg-hover">
                <Trash2 size={14} /> {t("wt.page.delete")}
              </DM.Item>
            </DM.Content>
          </DM.Portal>
        </DM.Root>
      </div>
    </div>
  );
}

function DeleteProfile({ profile, onClose }: { profile: WtProfile; onClose: () => void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const confirm = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await deleteWtProfile(profile.id);
      onClose();
    } catch (error) {
      setFailure(errorLine(error));
      setBusy(false);
    }
  };
  return (
    <ConfirmDialog open onOpenChange={(open) => { if (!open && !busy) onClose(); }} testId="wt-delete-dialog"
      title={t("wt.page.deleteTitle", { name: profile.name })}
      footer={(
        <>
          {failure && <div role="alert" className="mr-auto self-center text-sm text-danger" data-selectable data-testid="wt-delete-error">{failure}</div>}
          <AD.Cancel asChild><Button disabled={busy}>{t("common.cancel")}</Button></AD.Cancel>
          <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={() => void confirm()} data-testid="wt-delete-confirm">
            {busy && <Loader2 size={14} className="animate-spin" />} {t("wt.page.delete")}
          </Button>
        </>
      )}>
      <p>{t("wt.page.deleteText")}</p>
    </ConfirmDialog>
  );
}
