import { Check, Folder, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { closeHostDialog, hostDialogStore, type HostDialog } from "../../lib/hostDialogs";
import {
  createGroup, defaultGroupName, deleteGroup, GROUP_NAME_MAX, groupNameProblem, hostsMetaStore, updateGroup, updateHostMeta,
} from "../../lib/hostsMeta";
import { guessOs, hostMeta } from "../../lib/hostRules";
import { describeError, type ErrorText } from "../../lib/errors";
import { storeCommands } from "../../lib/commands/stores";
import { DEFAULT_THEME, THEMES, themeById } from "../../lib/terminal/themes";
import { terminalSettingsStore } from "../../lib/terminal/settings";
import { showToast } from "../../lib/toasts";
import { workspaceStore } from "../../lib/workspace";
import { Dialog } from "../../components/Dialog";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Button, InlineError } from "../../components/ui";
import { ColorPicker, OsPicker, OsTile } from "./MetaPickers";
import { openerOr } from "../../lib/focusReturn";

// A deleted group's card is gone with it: the hosts page's "New host" takes the keyboard.
const afterRemoval = openerOr(() => document.querySelector('[data-testid="hosts-new-host"]'));

/** The open host dialog; each is made afresh on opening, and none can be dismissed while its save runs. */
export default function HostDialogs() {
  const { dialog, seq } = useStore(hostDialogStore, (s) => s);
  if (!dialog) return null;
  switch (dialog.kind) {
    case "look": return <LookDialog key={seq} alias={dialog.alias} />;
    case "theme": return <ThemeDialog key={seq} alias={dialog.alias} />;
    case "group": return <GroupEditor key={seq} dialog={dialog} />;
    case "deleteGroup": return <DeleteGroup key={seq} dialog={dialog} />;
  }
}

function useSaving() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      closeHostDialog();
    } catch (e) {
      setError(describeError(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}

function LookDialog({ alias }: { alias: string }) {
  const t = useT();
  const meta = hostMeta(hostsMetaStore.get().doc, alias);
  const host = workspaceStore.get().hosts?.hosts.find((h) => h.alias === alias);
  const [os, setOs] = useState(meta.os);
  const [color, setColor] = useState(meta.color);
  const { busy, error, run } = useSaving();
  const guess = guessOs(alias, host?.hostname ?? alias);
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) closeHostDialog(); }} width="lg" testId="look-dialog" closeButton={!busy}
      header={<OsTile os={os ?? guess} color={color} size="2.25rem" />}
      title={t("hosts.look.title", { alias })} description={t("hosts.look.description")}
      footer={<>
        <Button disabled={busy} onClick={closeHostDialog}>{t("common.cancel")}</Button>
        <Button variant="solid" disabled={busy} onClick={() => void run(() => updateHostMeta(alias, { os, color }))} data-testid="look-save">
          {busy && <Loader2 size={14} className="animate-spin" />}{t("common.save")}
        </Button>
      </>}>
      <OsPicker value={os} guess={guess} color={color} columns={3} onChange={setOs} disabled={busy} />
      <div className="mb-1 mt-4 text-xs font-medium">{t("hosts.look.tileColor")}</div>
      <ColorPicker value={color} noneLabel={t("hosts.look.osColor")} label={t("hosts.look.tileColor")} onChange={setColor} disabled={busy} />
      {error && <InlineError text={error.text} detail={error.detail} testId="look-error" />}
    </Dialog>
  );
}

function ThemeDialog({ alias }: { alias: string }) {
  const t = useT();
  const own = hostMeta(hostsMetaStore.get().doc, alias).terminalTheme;
  const [choice, setChoice] = useState<string | null>(own);
  const [defaultName, setDefaultName] = useState(themeById(terminalSettingsStore.get().settings.theme)?.name ?? themeById(DEFAULT_THEME)!.name);
  const { busy, error, run } = useSaving();
  useEffect(() => {
    storeCommands.terminalSettingsGet().then((s) => {
      const th = themeById(s.theme);
      if (th) setDefaultName(th.name);
    }, () => {});
  }, []);
  const row = (id: string | null, name: string, preview: React.ReactNode, sub?: string) => (
    <button key={id ?? "default"} type="button" role="radio" aria-checked={choice === id} onClick={() => setChoice(id)} disabled={busy}
      data-testid={`theme-choice-${id ?? "default"}`}
      className={`flex w-full items-center gap-3 rounded-md px-2 py-1.5 text-left text-sm ${choice === id ? "bg-accent-soft" : "hover:bg-hover"}`}>
      {preview}
      <span className="min-w-0 flex-1"><span className="block truncate">{name}</span>{sub && <span className="block text-[11px] text-muted">{sub}</span>}</span>
      {choice === id && <Check size={14} className="text-accent-text" />}
    </button>
  );
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) closeHostDialog(); }} width="md" testId="theme-dialog" closeButton={!busy}
      title={t("hosts.theme.title", { alias })} description={t("hosts.theme.description")}
      footer={<>
        <Button disabled={busy} onClick={closeHostDialog}>{t("common.cancel")}</Button>
        <Button variant="solid" disabled={busy} onClick={() => void run(() => updateHostMeta(alias, { terminalTheme: choice }))} data-testid="theme-apply">
          {busy && <Loader2 size={14} className="animate-spin" />}{t("common.apply")}
        </Button>
      </>}>
      <div role="radiogroup" aria-label={t("hosts.meta.themeGroup")} className="max-h-[min(28rem,60vh)] space-y-0.5 overflow-y-auto">
        {row(null, t("hosts.meta.defaultTheme"),
          <span className="flex h-7 w-10 items-center justify-center rounded border border-dashed border-line text-[10px] text-muted">{t("hosts.meta.autoShort")}</span>,
          t("hosts.meta.currentTheme", { name: defaultName }))}
        {THEMES.map((th) => row(th.id, th.name, (
          <span className="flex h-7 w-10 flex-col justify-center gap-1 rounded px-1.5" style={{ background: th.background }}>
            <span className="h-0.5 w-full rounded" style={{ background: th.foreground }} />
            <span className="h-0.5 w-1/2 rounded" style={{ background: th.green }} />
          </span>
        )))}
        {own !== null && !themeById(own) && row(own, own, <span className="h-7 w-10 rounded border border-line" />)}
      </div>
      {error && <InlineError text={error.text} detail={error.detail} testId="theme-error" />}
    </Dialog>
  );
}

function GroupEditor({ dialog }: { dialog: Extract<HostDialog, { kind: "group" }> }) {
  const t = useT();
  const groups = hostsMetaStore.get().doc?.groups ?? [];
  const editing = dialog.group;
  const [name, setName] = useState(editing?.name ?? defaultGroupName(groups, t("hosts.newGroupName")));
  const [color, setColor] = useState<string | null>(editing?.color ?? null);
  const [tried, setTried] = useState(false);
  const { busy, error, run } = useSaving();
  const problem = tried ? groupNameProblem(groups, name, editing?.id ?? null) : null;
  const submit = () => {
    setTried(true);
    if (groupNameProblem(groups, name, editing?.id ?? null) !== null) return;
    void run(async () => {
      if (editing) {
        await updateGroup(editing.id, name, color);
        return;
      }
      const created = await createGroup(name, color);
      if (dialog.joining) {
        await updateHostMeta(dialog.joining, { group: created.id });
        showToast({ tone: "success", text: t("hosts.group.hostMoved", { alias: dialog.joining, group: created.name }) });
      } else showToast({ tone: "success", text: t("hosts.group.created", { group: created.name }) });
    });
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) closeHostDialog(); }} width="md" testId="group-dialog" closeButton={!busy}
      header={<span className="flex h-9 w-9 items-center justify-center rounded-lg text-white" style={{ background: color ?? "var(--color-accent, #3b82f6)" }}><Folder size={16} /></span>}
      title={t(editing ? "hosts.group.title" : "hosts.group.newTitle")}
      description={dialog.joining ? t("hosts.group.assignHint", { alias: dialog.joining }) : t("hosts.group.hint")}
      footer={<>
        <Button disabled={busy} onClick={closeHostDialog}>{t("common.cancel")}</Button>
        <Button variant="solid" disabled={busy} onClick={submit} data-testid="group-submit">
          {busy && <Loader2 size={14} className="animate-spin" />}{t(editing ? "common.save" : "common.create")}
        </Button>
      </>}>
      <form onSubmit={(e) => { e.preventDefault(); submit(); }}>
        <label htmlFor="tv-group-name" className="mb-1 block text-xs font-medium">{t("hosts.group.name")}</label>
        <input id="tv-group-name" autoFocus value={name} maxLength={GROUP_NAME_MAX} disabled={busy} onChange={(e) => setName(e.target.value)}
          data-testid="group-name" aria-invalid={problem !== null}
          className="h-8 w-full rounded-md border border-line bg-page px-2 text-sm outline-none focus:border-accent" />
        {problem && <div role="alert" className="mt-1 text-xs text-danger" data-testid="group-name-problem">{t(problem)}</div>}
        <div className="mb-1 mt-4 text-xs font-medium">{t("hosts.group.color")}</div>
        <ColorPicker value={color} noneLabel={t("hosts.group.accentColor")} label={t("hosts.group.colorLabel")} onChange={setColor} disabled={busy} />
      </form>
      {error && <InlineError text={error.text} detail={error.detail} testId="group-error" />}
    </Dialog>
  );
}

function DeleteGroup({ dialog }: { dialog: Extract<HostDialog, { kind: "deleteGroup" }> }) {
  const t = useT();
  const { busy, error, run } = useSaving();
  return (
    <ConfirmDialog open title={t("hosts.group.deleteTitle", { group: dialog.group.name })} confirm={t("hosts.group.delete")} busy={busy}
      error={error} onCancel={closeHostDialog} onConfirm={() => void run(() => deleteGroup(dialog.group.id))} testId="group-delete"
      returnFocus={afterRemoval}>
      <p className="text-sm">
        {dialog.count > 0 ? t("hosts.group.deleteWithHosts", { count: t("hosts.count", { count: dialog.count }) }) : t("hosts.group.deleteEmpty")}
      </p>
    </ConfirmDialog>
  );
}
