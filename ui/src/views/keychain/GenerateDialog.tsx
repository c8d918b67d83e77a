import { Check, CheckCircle2, Copy, Eye, EyeOff, Loader2 } from "lucide-react";
import { useState } from "react";
import { useT } from "../../i18n/i18n";
import { sshCommands, type KeyType, type SshKeyInfo } from "../../lib/commands/ssh";
import { describeError, type ErrorText } from "../../lib/errors";
import { useCopyText } from "../../lib/external";
import { toFailure } from "../../lib/ipc";
import { commentTooLong, KEY_TYPES, keyNameProblem, uniqueKeyName } from "../../lib/keys";
import { Dialog } from "../../components/Dialog";
import { focusTakesPlace } from "../../lib/focusReturn";
import { Button, InlineError } from "../../components/ui";

const field = "h-8 w-full rounded-md border border-line bg-page px-2 text-sm outline-none focus:border-accent disabled:opacity-60";

/** The new key's dialog; the passphrase lives only in its fields and is cleared once the key is made. */
export function GenerateDialog({ keys, defaultComment, onClose, onCreated }: {
  keys: SshKeyInfo[]; defaultComment: string; onClose: () => void; onCreated: (name: string) => Promise<SshKeyInfo | null>;
}) {
  const t = useT();
  const [type, setType] = useState<KeyType>("ed25519");
  const [name, setName] = useState(() => uniqueKeyName("id_ed25519", keys));
  const [nameTyped, setNameTyped] = useState(false);
  const [comment, setComment] = useState(defaultComment);
  const [passphrase, setPassphrase] = useState("");
  const [repeat, setRepeat] = useState("");
  const [show, setShow] = useState(false);
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const [created, setCreated] = useState<SshKeyInfo | null>(null);
  const { copied, failure, copyText } = useCopyText();

  const nameProblem = keyNameProblem(name, keys);
  const mismatch = passphrase !== "" && repeat !== passphrase;
  const longComment = commentTooLong(comment);
  const blocked = busy || (tried && (nameProblem !== null || mismatch || longComment));

  const chooseType = (next: KeyType) => {
    setType(next);
    if (!nameTyped) setName(uniqueKeyName(KEY_TYPES.find((k) => k.type === next)!.file, keys));
  };

  const create = async () => {
    setTried(true);
    if (nameProblem !== null || mismatch || longComment) return;
    const from = document.activeElement;
    setBusy(true);
    setError(null);
    try {
      await sshCommands.keyGenerate({ name, keyType: type, comment: comment.trim(), passphrase: passphrase === "" ? null : passphrase });
      setPassphrase("");
      setRepeat("");
      const info = await onCreated(name);
      if (info?.publicKey) {
        setCreated(info);
        // The form goes with its Create button: the created key's view takes the keyboard on Done.
        focusTakesPlace(() => document.querySelector('[data-testid="key-created-done"]'), { from });
      } else onClose();
    } catch (e) {
      setError(describeError(toFailure(e)));
    } finally {
      setBusy(false);
    }
  };

  if (created) {
    return (
      <Dialog open onOpenChange={(o) => { if (!o) onClose(); }} width="lg" testId="key-created"
        title={t("keys.generate.created", { name: created.name })} description={t("keys.generate.createdHint")}
        header={<CheckCircle2 size={22} className="text-ok" />}
        footer={<>
          <Button onClick={() => void copyText("public", created.publicKey ?? "")} data-testid="key-created-copy">
            {copied === "public" ? <><Check size={14} />{t("common.copied")}</> : <><Copy size={14} />{t("keys.card.copyPublic")}</>}
          </Button>
          <Button variant="solid" onClick={onClose} data-testid="key-created-done">{t("common.done")}</Button>
        </>}>
        <label htmlFor="tv-created-pub" className="mb-1 block text-xs font-medium">{t("keys.generate.publicKey")}</label>
        <textarea id="tv-created-pub" readOnly rows={4} value={created.publicKey ?? ""} onFocus={(e) => e.currentTarget.select()}
          data-testid="key-created-public" className="w-full resize-none break-all rounded-md border border-line bg-page p-2 font-mono text-xs" />
        {created.fingerprint && <div className="mt-2 break-all font-mono text-xs text-muted" data-selectable>{created.fingerprint}</div>}
        {failure && <div role="alert" className="mt-2 text-xs text-danger">{failure}</div>}
      </Dialog>
    );
  }

  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} width="lg" testId="key-generate" closeButton={!busy}
      title={t("keys.generate.title")} description={t("keys.generate.description")}
      footer={<>
        <Button disabled={busy} onClick={onClose}>{t("common.cancel")}</Button>
        <Button variant="solid" disabled={blocked} onClick={() => void create()} data-testid="key-generate-create">
          {busy ? <><Loader2 size={14} className="animate-spin" />{t("keys.generate.creating")}</> : t("keys.generate.create")}
        </Button>
      </>}>
      <form onSubmit={(e) => { e.preventDefault(); void create(); }} className="space-y-4">
        <div>
          <div className="mb-1 text-xs font-medium">{t("keys.generate.type")}</div>
          <div role="radiogroup" aria-label={t("keys.generate.type")} className="grid grid-cols-3 gap-2">
            {KEY_TYPES.map((k) => (
              <button key={k.type} type="button" role="radio" aria-checked={type === k.type} disabled={busy} onClick={() => chooseType(k.type)}
                data-testid={`key-type-${k.type}`}
                className={`rounded-lg border p-2 text-left ${type === k.type ? "border-accent bg-accent-soft" : "border-line hover:bg-hover"}`}>
                <div className="text-sm font-medium">{k.label}</div>
                <div className="text-[11px] text-muted">{t(`keys.types.${k.type}`)}</div>
              </button>
            ))}
          </div>
        </div>
        <div>
          <label htmlFor="tv-key-name" className="mb-1 block text-xs font-medium">{t("keys.generate.fileName")}</label>
          <input id="tv-key-name" value={name} disabled={busy} spellCheck={false} autoComplete="off" className={`${field} font-mono`}
            data-testid="key-generate-name" aria-invalid={nameTyped && nameProblem !== null}
            onChange={(e) => { setName(e.target.value.trim()); setNameTyped(true); }} />
          {(nameTyped || tried) && nameProblem
            ? <div role="alert" className="mt-1 text-xs text-danger" data-testid="key-generate-name-problem">{t(nameProblem)}</div>
            : <div className="mt-1 font-mono text-xs text-muted">{t("keys.generate.publicPart", { name: name || "…" })}</div>}
        </div>
        <div>
          <label htmlFor="tv-key-comment" className="mb-1 block text-xs font-medium">{t("keys.generate.comment")}</label>
          <input id="tv-key-comment" value={comment} disabled={busy} spellCheck={false} className={field} data-testid="key-generate-comment"
            onChange={(e) => setComment(e.target.value.replace(/[\r\n]/g, ""))} />
          {longComment ? <div role="alert" className="mt-1 text-xs text-danger">{t("keys.generate.commentTooLong")}</div>
            : <div className="mt-1 text-xs text-muted">{t("keys.generate.commentHint")}</div>}
        </div>
        <div className="grid grid-cols-2 gap-3">
          <div>
            <label htmlFor="tv-key-pass" className="mb-1 block text-xs font-medium">{t("keys.generate.passphrase")}</label>
            <div className="relative">
              <input id="tv-key-pass" type={show ? "text" : "password"} value={passphrase} disabled={busy} autoComplete="new-password"
                placeholder={t("keys.generate.optional")} className={`${field} pr-8`} data-testid="key-generate-passphrase"
                onChange={(e) => { setPassphrase(e.target.value); if (e.target.value === "") setRepeat(""); }} />
              <button type="button" onClick={() => setShow((s) => !s)} aria-label={t(show ? "keys.generate.hidePassphrase" : "keys.generate.showPassphrase")}
                title={t(show ? "keys.generate.hidePassphrase" : "keys.generate.showPassphrase")}
                className="absolute right-1.5 top-1/2 -translate-y-1/2 rounded p-0.5 text-muted hover:text-fg">{show ? <EyeOff size={14} /> : <Eye size={14} />}</button>
            </div>
          </div>
          <div>
            <label htmlFor="tv-key-repeat" className="mb-1 block text-xs font-medium">{t("keys.generate.repeatPassphrase")}</label>
            <input id="tv-key-repeat" type={show ? "text" : "password"} value={repeat} disabled={busy || passphrase === ""} autoComplete="new-password"
              className={field} data-testid="key-generate-repeat" onChange={(e) => setRepeat(e.target.value)} />
          </div>
          <div className="col-span-2">
            {tried && mismatch ? <div role="alert" className="text-xs text-danger" data-testid="key-generate-mismatch">{t("keys.generate.mismatch")}</div>
              : <div className="text-xs text-muted">{t("keys.generate.passphraseHint")}</div>}
          </div>
        </div>
        <button type="submit" hidden />
      </form>
      {error && <InlineError text={error.text} detail={error.detail} testId="key-generate-error" />}
    </Dialog>
  );
}
