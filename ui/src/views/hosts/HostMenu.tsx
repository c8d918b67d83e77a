import type { MenuKit } from "../../components/menuKit";
import { Activity, Check, ChevronRight, Clock, FileCode2, FolderPlus, FolderTree, Palette, Pencil, Plug, Shapes, SquareTerminal, Tag, Unplug, X } from "lucide-react";
import { useStore } from "../../lib/store";
import { diagStore, findWaitRun, openDiagnostics, stopDiagRun } from "../../lib/diag/store";
import { waitUntilAvailable } from "../../lib/diag/watches";
import { openHostDialog } from "../../lib/hostDialogs";
import { useT } from "../../i18n/i18n";
import type { SshHost } from "../../lib/commands/ssh";
import type { HostsMeta } from "../../lib/commands/stores";
import { hostMeta, notSupported } from "../../lib/hostRules";
import { updateHostMeta } from "../../lib/hostsMeta";
import { themeName } from "../../lib/terminal/themes";
import { disconnectHost, openSftp, sshErrorText, type SessionRecord } from "../../lib/workspace";
import { showToast, toastError } from "../../lib/toasts";
import { isCancelled } from "../../lib/errors";
import { startTerminal } from "../../components/HostPicker";
import { focusTakesPlace } from "../../lib/focusReturn";
import { openWtEditor, openWtProfile, profileForHost, wtOffered, wtStore } from "../../lib/wt";

export type Kit = MenuKit["DM"] | MenuKit["CM"];

export interface HostActions {
  onNew: () => void;
  onEdit: (alias: string) => void;
  onOpenConfig: (alias?: string) => void;
}

// The Diagnostics page's target field, where the keyboard goes when a host's menu shows that page.
const diagTarget = () => document.querySelector('[data-testid="diag-target"]');

const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover";
const content = "z-50 min-w-[13rem] rounded-lg border border-line bg-card p-1 text-fg shadow-xl";

export function startSftp(alias: string): void {
  openSftp(alias).catch((error) => {
    if (isCancelled(error)) return;
    const { text, detail } = sshErrorText(error);
    showToast(detail ? { tone: "error", text, detail } : { tone: "error", text });
  });
}

export function HostMenuItems({ kit: K, host, doc, session, actions }: {
  kit: Kit; host: SshHost; doc: HostsMeta | null; session: SessionRecord | undefined; actions: HostActions;
}) {
  const t = useT();
  const meta = hostMeta(doc, host.alias);
  const inert = session?.state === "connecting" || notSupported(host) !== null;
  const theme = themeName(meta.terminalTheme);
  const groups = doc?.groups ?? [];
  const waiting = useStore(diagStore, (s) => findWaitRun(s.runs, host.alias));
  const groupValue = meta.group !== null && groups.some((g) => g.id === meta.group) ? meta.group : "";
  const setGroup = (value: string) => {
    updateHostMeta(host.alias, { group: value === "" ? null : value }).catch(toastError);
  };
  return (
    <>
      <K.Item className={item} disabled={inert} onSelect={() => startTerminal(host.alias)} data-testid="host-menu-terminal">
        <SquareTerminal size={14} /> {t("hosts.menu.terminal")}
      </K.Item>
      <K.Item className={item} disabled={inert} onSelect={() => startSftp(host.alias)} data-testid="host-menu-sftp">
        <FolderTree size={14} /> {t("hosts.menu.sftp")}
      </K.Item>
      <K.Separator className="my-1 h-px bg-line" />
      <K.Item className={item} onSelect={() => { openDiagnostics({ target: host.alias, tab: "ping", start: true }); focusTakesPlace(diagTarget); }} data-testid="host-menu-diagnose">
        <Activity size={14} /> {t("diag.menu.diagnose")}
      </K.Item>
      {waiting ? (
        <K.Item className={item} onSelect={() => stopDiagRun(waiting.key)} data-testid="host-menu-stop-wait">
          <X size={14} /> {t("diag.menu.stopWait")}
        </K.Item>
      ) : (
        <K.Item className={item} onSelect={() => waitUntilAvailable(host.alias)} data-testid="host-menu-wait">
          <Clock size={14} /> {t("diag.menu.wait")}
        </K.Item>
      )}
      <K.Separator className="my-1 h-px bg-line" />
      <K.Item className={item} onSelect={() => actions.onEdit(host.alias)} data-testid="host-menu-edit">
        <Pencil size={14} /> {t("hosts.menu.edit")}
      </K.Item>
      <K.Sub>
        <K.SubTrigger className={item} data-testid="host-menu-group">
          <Tag size={14} /> <span className="flex-1">{t("hosts.menu.group")}</span> <ChevronRight size={14} />
        </K.SubTrigger>
        <K.Portal>
          <K.SubContent className={content}>
            <K.RadioGroup value={groupValue} onValueChange={setGroup}>
              {[{ id: "", name: t("hosts.menu.noGroup") }, ...groups].map((g) => (
                <K.RadioItem key={g.id} value={g.id} className={item} data-testid="host-menu-group-choice" data-group={g.name}>
                  <span className="w-3.5">{groupValue === g.id && <Check size={14} />}</span>
                  <span className="truncate">{g.name}</span>
                </K.RadioItem>
              ))}
            </K.RadioGroup>
            <K.Separator className="my-1 h-px bg-line" />
            <K.Item className={item} onSelect={() => openHostDialog({ kind: "group", group: null, joining: host.alias })} data-testid="host-menu-new-group">
              <FolderPlus size={14} /> {t("hosts.menu.newGroup")}
            </K.Item>
          </K.SubContent>
        </K.Portal>
      </K.Sub>
      <K.Item className={item} onSelect={() => openHostDialog({ kind: "look", alias: host.alias })} data-testid="host-menu-look">
        <Shapes size={14} /> {t("hosts.menu.look")}
      </K.Item>
      <K.Item className={item} onSelect={() => openHostDialog({ kind: "theme", alias: host.alias })} data-testid="host-menu-theme">
        <Palette size={14} /> <span className="flex-1">{t("hosts.menu.theme")}</span>
        {theme && <span className="text-xs text-muted">{theme}</span>}
      </K.Item>
      <K.Item className={item} onSelect={() => actions.onOpenConfig(host.alias)} data-testid="host-menu-open-config">
        <FileCode2 size={14} /> {t("hosts.menu.openInConfig")}
      </K.Item>
      {wtOffered() && <WtMenuItems kit={K} alias={host.alias} />}
      {session?.state === "connected" && (
        <>
          <K.Separator className="my-1 h-px bg-line" />
          <K.Item className={`${item} text-danger`} onSelect={() => { void disconnectHost(host.alias); }} data-testid="host-menu-disconnect">
            <Unplug size={14} /> {t("hosts.menu.disconnect")}
          </K.Item>
        </>
      )}
    </>
  );
}

function WtMenuItems({ kit: K, alias }: { kit: Kit; alias: string }) {
  const t = useT();
  const data = useStore(wtStore, (s) => s.data);
  const profile = profileForHost(data, alias);
  return (
    <>
      <K.Separator className="my-1 h-px bg-line" />
      {profile && (
        <K.Item className={item} disabled={data?.wtPath === null} data-testid="host-menu-wt-open"
          onSelect={() => { openWtProfile(profile.id).catch(toastError); }}>
          <SquareTerminal size={14} /> {t("hosts.menu.openInWt")}
        </K.Item>
      )}
      <K.Item className={item} disabled={data === null} data-testid="host-menu-wt-profile"
        onSelect={() => openWtEditor(profile ? { profile } : { profile: null, host: alias })}>
        <Pencil size={14} /> {t(profile ? "hosts.menu.wtProfile" : "hosts.menu.wtCreateProfile")}
      </K.Item>
    </>
  );
}

export const menuContent = content;
export { Plug };
