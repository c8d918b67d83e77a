import * as AD from "@radix-ui/react-alert-dialog";
import { useRef, useState, type FormEvent } from "react";
import { useT } from "../../i18n/i18n";
import { Dialog } from "../../components/Dialog";
import { Button } from "../../components/ui";
import type { DirEntry } from "../../lib/commands/files";
import { describeError } from "../../lib/errors";
import { toFailure } from "../../lib/ipc";
import { useOverlay } from "../../lib/overlayHooks";
import { useReturnFocus } from "../../lib/focusReturn";
import { useStore } from "../../lib/store";
import { formatMode, isFolderLike } from "../../lib/files/listing";
import { nameProblem, stemEnd } from "../../lib/files/names";
import type { Pane } from "../../lib/files/paneStore";

/**
 * The open dialog of a pane. Closing any of them, confirmed or cancelled, gives the keyboard back
 * to the list: the dialog's own focus return, which runs after it is gone, goes there too.
 */
export function PaneDialogs({ pane, list }: { pane: Pane; list: () => HTMLElement | null }) {
  const dialog = useStore(pane.store, (s) => s.dialog);
  const close = () => {
    pane.setDialog(null);
    pane.focusList();
  };
  if (!dialog) return null;
  switch (dialog.kind) {
    case "newFolder":
      return <NewFolderDialog pane={pane} onClose={close} list={list} />;
    case "rename":
      return <RenameDialog pane={pane} entry={dialog.entry} onClose={close} list={list} />;
    case "delete":
      return <DeleteDialog pane={pane} entries={dialog.entries} onClose={close} list={list} />;
    case "permissions":
      return <PermissionsDialog pane={pane} entry={dialog.entry} onClose={close} list={list} />;
  }
}

type ToList = { list: () => HTMLElement | null };

function NewFolderDialog({ pane, onClose, list }: { pane: Pane; onClose: () => void } & ToList) {
  const t = useT();
  return (
    <NameDialog title={t("files.panel.newFolder")} submitLabel={t("files.panel.create")} initial={t("files.panel.newFolder")}
      selectStem={false} pane={pane} onClose={onClose} list={list} testId="new-folder-dialog"
      run={async (name) => { await pane.createDir(name); onClose(); }} />
  );
}

function RenameDialog({ pane, entry, onClose, list }: { pane: Pane; entry: DirEntry; onClose: () => void } & ToList) {
  const t = useT();
  return (
    <NameDialog title={t("files.panel.rename")} submitLabel={t("files.panel.rename")} initial={entry.name}
      selectStem={!isFolderLike(entry)} pane={pane} onClose={onClose} list={list} testId="rename-dialog"
      run={async (name) => { await pane.rename(entry, name); onClose(); }} />
  );
}

function NameDialog({ title, submitLabel, initial, selectStem, pane, run, onClose, testId, list }: {
  title: string; submitLabel: string; initial: string; selectStem: boolean; pane: Pane;
  run: (name: string) => Promise<void>; onClose: () => void; testId: string;
} & ToList) {
  const t = useT();
  const [value, setValue] = useState(initial);
  const [touched, setTouched] = useState(false);
  const [serverError, setServerError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const problem = nameProblem(value, pane.endpoint.nameOs);
  const message = serverError ?? (touched && problem ? t(`files.nameProblems.${problem}`) : null);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    setTouched(true);
    if (problem || busyRef.current) return;
    if (selectStem && value === initial) {
      onClose();
      return;
    }
    busyRef.current = true;
    setBusy(true);
    try {
      await run(value);
    } catch (error) {
      setServerError(describeError(toFailure(error)).text);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={(o) => { if (!o) onClose(); }} title={title} testId={testId} returnFocus={list}
      footer={
        <>
          <Button onClick={onClose} data-testid="name-cancel">{t("common.cancel")}</Button>
          <Button variant="solid" disabled={busy || (touched && problem !== null)} onClick={() => void submit()} data-testid="name-submit">
            {submitLabel}
          </Button>
        </>
      }>
      <form onSubmit={(e) => void submit(e)}>
        <input autoFocus value={value} aria-label={t("files.dialogs.name")} aria-invalid={message !== null} data-testid="name-input"
          spellCheck={false}
          onChange={(e) => { setValue(e.target.value); setTouched(true); setServerError(null); }}
          onFocus={(e) => {
            const el = e.currentTarget;
            const end = selectStem ? stemEnd(el.value) : el.value.length;
            requestAnimationFrame(() => el.setSelectionRange(0, end));
          }}
          className={`h-9 w-full rounded-md border bg-page px-3 text-sm outline-none focus:border-accent ${message ? "border-danger" : "border-line"}`} />
        {message && <div role="alert" className="mt-2 text-sm text-danger" data-testid="name-error">{message}</div>}
      </form>
    </Dialog>
  );
}

function DeleteDialog({ pane, entries, onClose, list }: { pane: Pane; entries: DirEntry[]; onClose: () => void } & ToList) {
  const t = useT();
  useOverlay(true);
  const onCloseAutoFocus = useReturnFocus(true, list);
  const subject = entries.length === 1
    ? t("files.dialogs.deleteQuoted", { name: entries[0].name })
    : t("files.items", { count: entries.length });
  const confirm = () => {
    onClose();
    void pane.deletePermanently(entries.map((e) => e.path));
  };
  return (
    <AD.Root open onOpenChange={(o) => { if (!o) onClose(); }}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[2px]" />
        <AD.Content aria-modal="true" data-testid="delete-dialog" onCloseAutoFocus={onCloseAutoFocus}
          className="fixed left-1/2 top-1/2 z-50 w-[calc(100vw-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 rounded-xl border border-line bg-card p-5 text-fg shadow-2xl outline-none">
          <AD.Title className="break-words text-base font-semibold">{t("files.dialogs.deleteTitle", { subject })}</AD.Title>
          <AD.Description className="mt-2 text-sm text-muted">{t("files.dialogs.deleteText")}</AD.Description>
          <div className="mt-5 flex justify-end gap-2">
            <AD.Cancel asChild><Button data-testid="delete-cancel">{t("common.cancel")}</Button></AD.Cancel>
            <AD.Action asChild>
              <Button onClick={confirm} data-testid="delete-confirm" className="!border-danger-solid !bg-danger-solid !text-white">
                {t("files.dialogs.deleteForever")}
              </Button>
            </AD.Action>
          </div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}

const WHO = ["owner", "group", "others"] as const;
const WHAT = ["read", "write", "execute"] as const;
const bitOf = (who: number, what: number) => (4 >> what) << (3 * (2 - who));
const octal = (bits: number) => bits.toString(8).padStart(3, "0");

function PermissionsDialog({ pane, entry, onClose, list }: { pane: Pane; entry: DirEntry; onClose: () => void } & ToList) {
  const t = useT();
  const [bits, setBits] = useState(entry.mode === null ? 0o644 : entry.mode & 0o777);
  const [text, setText] = useState(octal(entry.mode === null ? 0o644 : entry.mode & 0o777));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const valid = /^[0-7]{3}$/.test(text);

  const toggle = (bit: number) => {
    const next = bits ^ bit;
    setBits(next);
    setText(octal(next));
  };
  const apply = async () => {
    if (!valid || busy) return;
    setBusy(true);
    setError(null);
    try {
      await pane.chmod(entry, bits);
      onClose();
    } catch (e) {
      setError(describeError(toFailure(e)).text);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o) onClose(); }} title={t("files.dialogs.permissions")} returnFocus={list}
      description={<span className="break-all">{entry.name}</span>} testId="permissions-dialog"
      footer={
        <>
          <Button onClick={onClose}>{t("common.cancel")}</Button>
          <Button variant="solid" disabled={busy || !valid} onClick={() => void apply()} data-testid="permissions-apply">{t("common.apply")}</Button>
        </>
      }>
      <div className="grid grid-cols-[auto_repeat(3,minmax(0,1fr))] items-center gap-x-4 gap-y-2 text-sm">
        <div />
        {WHAT.map((what) => <div key={what} className="text-center text-xs text-muted">{t(`files.dialogs.${what}`)}</div>)}
        {WHO.map((who, w) => (
          <Row key={who} label={t(`files.dialogs.${who}`)}>
            {WHAT.map((what, x) => {
              const bit = bitOf(w, x);
              return (
                <label key={what} className="flex justify-center">
                  <input type="checkbox" checked={(bits & bit) !== 0} onChange={() => toggle(bit)}
                    aria-label={t("files.dialogs.bit", { who: t(`files.dialogs.${who}`), what: t(`files.dialogs.${what}`) })}
                    data-testid={`perm-${who}-${what}`} className="h-4 w-4 accent-[var(--tv-accent)]" />
                </label>
              );
            })}
          </Row>
        ))}
      </div>
      <div className="mt-4 flex items-center gap-3">
        <input value={text} maxLength={3} aria-label={t("files.dialogs.octal")} data-testid="perm-octal" spellCheck={false}
          onChange={(e) => {
            setText(e.target.value);
            if (/^[0-7]{3}$/.test(e.target.value)) setBits(parseInt(e.target.value, 8));
          }}
          onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); void apply(); } }}
          className="h-8 w-16 rounded-md border border-line bg-page px-2 text-center font-mono text-sm outline-none focus:border-accent" />
        <span className="font-mono text-sm text-muted" data-testid="perm-text">{formatMode(bits)}</span>
      </div>
      {error && <div role="alert" className="mt-3 text-sm text-danger" data-testid="perm-error">{error}</div>}
    </Dialog>
  );
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <>
      <div className="pr-2">{label}</div>
      {children}
    </>
  );
}
