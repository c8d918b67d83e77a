import { AlertTriangle, Check, Copy, Loader2 } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { useStore } from "../../lib/store";
import { describeError, type ErrorText } from "../../lib/errors";
import { showToast, toastError } from "../../lib/toasts";
import { useCopyText } from "../../lib/external";
import { syncCommands, type SyncState } from "../../lib/commands/sync";
import { act, readSyncState, setupVault } from "../../lib/sync/store";
import { passwordAcceptable } from "../../lib/sync/strength";
import { listOrgs, orgsStore } from "../../lib/orgs/store";
import { Button, Card, InlineError } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { PasswordField, StrengthMeter, syncPlaces } from "./parts";
import { focusTakesPlace, openerOr } from "../../lib/focusReturn";

/** Lets password managers file the sync password under one name. */
function HiddenUser() {
  return <input type="text" name="username" autoComplete="username" value="Orvendale sync" readOnly hidden aria-hidden />;
}

// Closed, the setup gives the keyboard to the banner's action once the vault exists ("Sync now"
// takes the place of "Set up sync"), else back to "Set up sync".
const afterSetup = () => syncPlaces.action() ?? document.querySelector('[data-testid="sync-setup"]');

export function SetupDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const [step, setStep] = useState<"password" | "phrase">("password");
  const [password, setPassword] = useState("");
  const [again, setAgain] = useState("");
  const [submitted, setSubmitted] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const [phrase, setPhrase] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const { copied, failure, copyText } = useCopyText();
  const [copiedOnce, setCopiedOnce] = useState(false);
  const reset = () => {
    setStep("password"); setPassword(""); setAgain(""); setSubmitted(false); setError(null); setPhrase(null); setSaved(false);
    setCopiedOnce(false);
  };
  const close = () => {
    reset();
    onClose();
  };
  const strong = passwordAcceptable(password);
  const mismatch = again !== "" && again !== password;
  const canSubmit = !creating && (!submitted || (strong && again === password));
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    setSubmitted(true);
    if (!strong || again !== password) return;
    const from = document.activeElement;
    setCreating(true);
    setError(null);
    try {
      const words = await setupVault(password);
      setPassword("");
      setAgain("");
      setPhrase(words);
      setStep("phrase");
      // The password step goes with its Create button: the phrase step takes the keyboard on its copy button.
      focusTakesPlace(() => document.querySelector('[data-testid="setup-copy"]'), { from });
    } catch (e) {
      setError(describeError(e));
    } finally {
      setCreating(false);
    }
  };
  const done = () => {
    showToast({ tone: "success", text: t("sync.setup.done") });
    close();
  };
  if (step === "phrase" && phrase !== null) {
    const words = phrase.split(/\s+/).filter((w) => w !== "");
    return (
      <Dialog open={open} onOpenChange={() => {}} closeButton={false} keepOnOutsideClick width="2xl" testId="setup-phrase" returnFocus={afterSetup}
        title={t("sync.setup.phraseTitle")} description={t("sync.setup.phraseText")}
        footer={<Button variant="solid" disabled={!saved} onClick={done} data-testid="setup-done">{t("common.done")}</Button>}>
        <div onKeyDown={(e) => { if (e.key === "Escape") e.stopPropagation(); }}>
          <p className="flex gap-2 rounded-lg bg-amber-500/10 p-3 text-sm text-warn">
            <AlertTriangle size={16} className="mt-0.5 shrink-0" />{t("sync.setup.phraseWarning")}
          </p>
          <ol aria-label={t("sync.setup.phraseList")} className="mt-4 grid grid-cols-2 gap-x-6 gap-y-1 font-mono text-sm sm:grid-cols-4" data-selectable data-testid="setup-words">
            {words.map((w, i) => (
              <li key={i} className="flex gap-2"><span className="w-6 select-none text-right text-muted">{i + 1}.</span><span data-testid="setup-word">{w}</span></li>
            ))}
          </ol>
          <div className="mt-4 flex flex-wrap items-center gap-3">
            <Button onClick={() => { setCopiedOnce(true); void copyText("phrase", phrase); }} data-testid="setup-copy">
              {copied === "phrase" ? <Check size={14} /> : <Copy size={14} />}
              {copied === "phrase" ? t("common.copied") : t("sync.setup.copyPhrase")}
            </Button>
            {copiedOnce && !failure && copied !== "phrase" && <span className="text-xs text-muted">{t("sync.setup.pasteHint")}</span>}
            {failure && <span role="alert" className="text-xs text-danger">{failure}</span>}
          </div>
          <label className="mt-4 flex items-center gap-2 text-sm">
            <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} data-testid="setup-saved" />
            {t("sync.setup.savedCheck")}
          </label>
        </div>
      </Dialog>
    );
  }
  return (
    <Dialog open={open} onOpenChange={(o) => { if (!o && !creating) close(); }} width="md" testId="setup-dialog" returnFocus={afterSetup}
      title={t("sync.setup.title")} description={t("sync.setup.description")}>
      <form onSubmit={(e) => void submit(e)} noValidate>
        <HiddenUser />
        <label htmlFor="setup-password" className="text-sm font-medium">{t("sync.unlock.passwordLabel")}</label>
        <div className="mt-1">
          <PasswordField id="setup-password" value={password} onChange={setPassword} autoComplete="new-password" autoFocus testId="setup-password" />
          <StrengthMeter password={password} />
        </div>
        <label htmlFor="setup-again" className="mt-3 block text-sm font-medium">{t("sync.setup.again")}</label>
        <div className="mt-1">
          <PasswordField id="setup-again" value={again} onChange={setAgain} autoComplete="new-password" testId="setup-again" />
        </div>
        {mismatch && <p className="mt-1 text-xs text-danger" data-testid="setup-mismatch">{t("sync.setup.mismatch")}</p>}
        {submitted && !strong && <p className="mt-1 text-xs text-danger" data-testid="setup-weak">{t("sync.setup.tooWeak")}</p>}
        {error && <InlineError text={error.text} detail={error.detail} testId="setup-error" />}
        <div className="mt-5 flex justify-end gap-2">
          <Button disabled={creating} onClick={close} data-testid="setup-cancel">{t("common.cancel")}</Button>
          <Button type="submit" variant="solid" disabled={!canSubmit} data-testid="setup-create">
            {creating && <Loader2 size={14} className="animate-spin" />}
            {creating ? t("sync.setup.creating") : t("sync.setup.create")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

export function VaultSecurity({ state }: { state: SyncState }) {
  const t = useT();
  const locked = state.status === "locked";
  const [changing, setChanging] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [locking, setLocking] = useState(false);
  const lock = async (from: Element) => {
    setLocking(true);
    try {
      await act(() => syncCommands.lock());
      showToast({ tone: "info", text: t("sync.security.locked") });
      // Lock is disabled once locked: the unlock form's password field takes the keyboard.
      focusTakesPlace(syncPlaces.unlockPassword, { from });
    } catch (error) {
      toastError(error);
    } finally {
      setLocking(false);
    }
  };
  const row = (label: string, hint: string, control: React.ReactNode) => (
    <div className="flex flex-wrap items-center gap-x-6 gap-y-2 px-4 py-3">
      <div className="min-w-[12rem] flex-1">
        <div className="text-sm font-medium">{label}</div>
        <div className="mt-0.5 text-xs text-muted">{hint}</div>
      </div>
      {control}
    </div>
  );
  return (
    <section className="mt-6" aria-label={t("sync.security.title")} data-testid="vault-security">
      <h3 className="mb-2 text-sm font-semibold">{t("sync.security.title")}</h3>
      <Card className="divide-y divide-line">
        {row(t("sync.security.passwordRow"), t("sync.security.passwordHint"),
          <Button disabled={locked} onClick={() => setChanging(true)} data-testid="security-change">{t("sync.security.change")}</Button>)}
        {row(t("sync.security.lockRow"), t("sync.security.lockHint"),
          <Button disabled={locked || locking} onClick={(e) => void lock(e.currentTarget)} data-testid="security-lock">
            {locking && <Loader2 size={14} className="animate-spin" />}{t("sync.security.lock")}
          </Button>)}
        {row(t("sync.security.resetRow"), t("sync.security.resetHint"),
          <Button className="text-danger" onClick={() => setDeleting(true)} data-testid="security-reset">{t("sync.security.resetOpen")}</Button>)}
      </Card>
      {changing && <ChangePasswordDialog onClose={() => setChanging(false)} />}
      {deleting && <DeleteVaultDialog onClose={() => setDeleting(false)} />}
    </section>
  );
}

function ChangePasswordDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const same = next !== "" && next === current;
  const mismatch = confirm !== "" && confirm !== next;
  const canSubmit = current !== "" && passwordAcceptable(next) && confirm === next && !same && !busy;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSubmit) return;
    setBusy(true);
    setError(null);
    try {
      await syncCommands.changePassword(current, next);
      showToast({ tone: "success", text: t("sync.security.changed") });
      void readSyncState();
      onClose();
    } catch (e) {
      setError(describeError(e));
      await readSyncState();
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} width="md" testId="change-dialog"
      title={t("sync.security.changeTitle")} description={t("sync.security.changeText")}>
      <form onSubmit={(e) => void submit(e)} noValidate>
        <p className="mb-3 rounded-lg bg-hover p-3 text-xs text-muted">{t("sync.security.changeNote")}</p>
        <HiddenUser />
        <label htmlFor="change-current" className="text-sm font-medium">{t("sync.security.current")}</label>
        <div className="mt-1"><PasswordField id="change-current" value={current} onChange={setCurrent} autoComplete="current-password" autoFocus testId="change-current" /></div>
        <label htmlFor="change-next" className="mt-3 block text-sm font-medium">{t("sync.security.next")}</label>
        <div className="mt-1">
          <PasswordField id="change-next" value={next} onChange={setNext} autoComplete="new-password" testId="change-next" />
          <StrengthMeter password={next} />
        </div>
        {same && <p className="mt-1 text-xs text-danger" data-testid="change-same">{t("sync.security.same")}</p>}
        <label htmlFor="change-confirm" className="mt-3 block text-sm font-medium">{t("sync.security.confirm")}</label>
        <div className="mt-1"><PasswordField id="change-confirm" value={confirm} onChange={setConfirm} autoComplete="new-password" testId="change-confirm" /></div>
        {mismatch && <p className="mt-1 text-xs text-danger" data-testid="change-mismatch">{t("sync.setup.mismatch")}</p>}
        {error && <InlineError text={error.text} detail={error.detail} testId="change-error" />}
        <div className="mt-5 flex justify-end gap-2">
          <Button disabled={busy} onClick={onClose}>{t("common.cancel")}</Button>
          <Button type="submit" variant="solid" disabled={!canSubmit} data-testid="change-submit">
            {busy && <Loader2 size={14} className="animate-spin" />}{t("sync.security.change")}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

function DeleteVaultDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const rich = useRichT();
  const orgs = useStore(orgsStore, (s) => s.orgs);
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  useEffect(() => { void listOrgs(); }, []);
  const word = t("sync.security.resetWord");
  const ok = typed.trim().toUpperCase() === word;
  const affected = (orgs ?? []).filter((o) => o.exists && (o.joined || o.unlocked));
  const lastHolders = (orgs ?? []).filter((o) => o.unlocked && o.keyHolders === 1);
  const names = (list: typeof affected) => list.map((o) => t("sync.security.quoted", { name: o.name })).join(", ");
  const confirm = async () => {
    if (!ok || busy) return;
    setBusy(true);
    setError(null);
    try {
      await act(() => syncCommands.resetVault());
      showToast({ tone: "success", text: t("sync.security.resetDone") });
      onClose();
    } catch (e) {
      setError(describeError(e));
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} closeButton={false} keepOnOutsideClick width="md" testId="reset-dialog"
      // Deleted, the vault's settings go with it: "Set up sync" takes the keyboard.
      returnFocus={openerOr(() => document.querySelector('[data-testid="sync-setup"]'))}
      title={t("sync.security.resetTitle")} description={t("sync.security.resetText")}
      footer={<>
        <Button disabled={busy} onClick={onClose} data-testid="reset-cancel">{t("common.cancel")}</Button>
        <Button variant="solid" className="!bg-danger-solid" disabled={!ok || busy} onClick={() => void confirm()} data-testid="reset-confirm">
          {busy && <Loader2 size={14} className="animate-spin" />}{t("sync.security.resetButton")}
        </Button>
      </>}>
      {affected.length > 0 && (
        <div role="alert" className="mb-3 space-y-2 rounded-lg bg-red-500/10 p-3 text-sm text-danger" data-testid="reset-orgs">
          {lastHolders.length > 0 && <p className="font-semibold" data-testid="reset-last-holder">{t("sync.security.lastHolder", { names: names(lastHolders) })}</p>}
          <p data-testid="reset-affected">{t("sync.security.affected", { names: names(affected) })}</p>
        </div>
      )}
      <p className="text-sm text-muted">{t("sync.security.forgot")}</p>
      <label htmlFor="reset-word" className="mt-3 block text-sm">
        {rich("sync.security.confirmLabel", { word: <b className="font-mono">{word}</b> })}
      </label>
      <input id="reset-word" value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" spellCheck={false} data-testid="reset-word"
        onKeyDown={(e) => { if (e.key === "Enter") void confirm(); }}
        className="mt-1 h-9 w-full rounded-md border border-line bg-page px-2 font-mono text-sm outline-none focus:border-accent" />
      {error && <InlineError text={error.text} detail={error.detail} testId="reset-error" />}
    </Dialog>
  );
}
