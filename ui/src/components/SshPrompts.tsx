import * as AD from "@radix-ui/react-alert-dialog";
import { AlertTriangle, KeyRound } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { useRichT } from "../i18n/rich";
import { useStore } from "../lib/store";
import { useOverlay } from "../lib/overlayHooks";
import { answerPrompt, clearHostKeyChanged, workspaceStore } from "../lib/workspace";
import { sshCommands, type HostKeyPrompt, type PromptEvent, type SshHost } from "../lib/commands/ssh";
import { platform } from "../lib/platform";
import { addressLine } from "../lib/hostRules";
import { useReturnFocus } from "../lib/focusReturn";
import { Dialog } from "./Dialog";
import { Button } from "./ui";

const WIDTH = { md: "max-w-md", lg: "max-w-2xl" } as const;

function Alert({ open, onClose, width, testId, title, children, footer }: {
  open: boolean; onClose: () => void; width: keyof typeof WIDTH; testId: string; title: ReactNode; children: ReactNode; footer: ReactNode;
}) {
  useOverlay(open);
  // The keyboard goes back where it was once the alert is answered.
  const onCloseAutoFocus = useReturnFocus(open);
  return (
    <AD.Root open={open} onOpenChange={(o) => { if (!o) onClose(); }}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[2px]" />
        <AD.Content data-testid={testId} aria-modal="true" onEscapeKeyDown={() => onClose()}
          onCloseAutoFocus={onCloseAutoFocus}
          className={`fixed left-1/2 top-1/2 z-50 w-[calc(100vw-2rem)] ${WIDTH[width]} -translate-x-1/2 -translate-y-1/2 rounded-xl border border-line bg-card p-5 text-fg shadow-2xl outline-none`}>
          <AD.Title className="flex items-start gap-2 text-base font-semibold">{title}</AD.Title>
          <AD.Description asChild><div className="mt-3 space-y-3 text-sm">{children}</div></AD.Description>
          <div className="mt-5 flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">{footer}</div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}

const mono = (text: string) => <code className="font-mono text-[0.95em]">{text}</code>;

function HostKeyDialog({ prompt }: { prompt: HostKeyPrompt }) {
  const t = useT();
  const rich = useRichT();
  const target = prompt.port === 22 ? prompt.host : `${prompt.host}:${prompt.port}`;
  const refuse = () => answerPrompt(prompt.promptId, { accept: false });
  return (
    <Alert open onClose={refuse} width="md" testId="hostkey-dialog"
      title={<><AlertTriangle size={18} className="mt-0.5 shrink-0 text-warn" /><span>{t("ssh.hostKey.title", { target })}</span></>}
      footer={<>
        <AD.Cancel asChild><Button data-testid="hostkey-cancel" onClick={refuse}>{t("common.cancel")}</Button></AD.Cancel>
        <AD.Action asChild>
          <Button variant="solid" data-testid="hostkey-trust" onClick={() => answerPrompt(prompt.promptId, { accept: true })}>
            {t("ssh.hostKey.trust")}
          </Button>
        </AD.Action>
      </>}>
      <p className="text-muted">
        {rich("ssh.hostKey.text", { algorithm: prompt.algorithm, command: mono("ssh-keygen -lf"), dir: mono("/etc/ssh/") })}
      </p>
      <div data-selectable data-testid="hostkey-fingerprint"
        className="select-text break-all rounded-md border border-line bg-page px-3 py-2 font-mono text-xs">{prompt.fingerprint}</div>
    </Alert>
  );
}

interface Field { label: string; echo: boolean }

export function promptFields(prompt: Exclude<PromptEvent, HostKeyPrompt>, t: (k: string) => string): Field[] {
  if (prompt.type === "keyboardInteractive") {
    return prompt.prompts.map((p) => ({ label: p.prompt.replace(/:\s*$/, ""), echo: p.echo === true }));
  }
  return [{ label: t(prompt.type === "passphrase" ? "ssh.secret.keyPassword" : "ssh.secret.password"), echo: false }];
}

export function keyName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/**
 * Which connection asks, for a keyboard-interactive round without instructions: with several
 * connects queued, the title alone cannot tell the servers apart.
 */
function connectionName(t: (k: string, p?: Record<string, unknown>) => string, alias: string | undefined, host: SshHost | undefined): string | undefined {
  if (alias === undefined) return undefined;
  if (!host) return t("ssh.secret.connection", { alias });
  return t("ssh.secret.connectionAt", { alias, target: addressLine(host) });
}

function SecretDialog({ prompt }: { prompt: Exclude<PromptEvent, HostKeyPrompt> & { alias?: string } }) {
  const t = useT();
  const hosts = useStore(workspaceStore, (s) => s.hosts);
  const fields = promptFields(prompt, t);
  const [values, setValues] = useState<string[]>(() => fields.map(() => ""));
  const first = useRef<HTMLInputElement | null>(null);
  const answered = useRef(false);
  useEffect(() => {
    const id = requestAnimationFrame(() => first.current?.focus());
    return () => cancelAnimationFrame(id);
  }, []);
  const send = (answer: string[] | null) => {
    if (answered.current) return;
    answered.current = true;
    answerPrompt(prompt.promptId, { values: answer });
    setValues(fields.map(() => ""));
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    send([...values]);
  };
  const title = prompt.type === "passphrase" ? t("ssh.secret.keyLocked", { name: keyName(prompt.keyPath) })
    : prompt.type === "password" ? t("ssh.secret.passwordFor", { target: `${prompt.user}@${prompt.host}` })
      : prompt.name || t("ssh.secret.signIn");
  const description = prompt.type === "passphrase" ? prompt.keyPath
    : prompt.type === "password" ? (prompt.keysOffered ? t("ssh.secret.passwordHint") : undefined)
      : prompt.instructions || connectionName(t, prompt.alias, hosts?.hosts.find((h) => h.alias === prompt.alias));
  const retry = prompt.type !== "keyboardInteractive" && prompt.retry;
  const formId = `secret-${prompt.promptId}`;
  return (
    <Dialog open onOpenChange={(o) => { if (!o) send(null); }} testId="secret-dialog" width="sm"
      header={<KeyRound size={18} className="mt-0.5 shrink-0 text-accent-text" />}
      title={<span data-testid="secret-title">{title}</span>}
      description={description ? <span className="wrap-anywhere" data-testid="secret-description">{description}</span> : undefined}
      footer={<>
        <Button data-testid="secret-decline" onClick={() => send(null)}>
          {t(prompt.type === "passphrase" ? "ssh.secret.skipKey" : "common.cancel")}
        </Button>
        <Button variant="solid" type="submit" form={formId} data-testid="secret-submit">
          {t(prompt.type === "passphrase" ? "ssh.secret.unlock" : "ssh.secret.submit")}
        </Button>
      </>}>
      <form id={formId} onSubmit={submit} className="space-y-3">
        {fields.map((f, i) => (
          <label key={i} className="block text-sm">
            <span className="mb-1 block font-medium">{f.label}</span>
            <input ref={i === 0 ? first : undefined} data-testid={`secret-field-${i}`}
              type={f.echo ? "text" : "password"} autoComplete={f.echo ? "off" : "current-password"}
              spellCheck={false} value={values[i] ?? ""}
              onChange={(e) => setValues((v) => v.map((x, j) => (j === i ? e.target.value : x)))}
              className="h-9 w-full rounded-md border border-line bg-page px-2 font-mono text-sm outline-none focus:border-accent" />
          </label>
        ))}
        {retry && <div role="alert" data-testid="secret-retry" className="text-sm text-danger">{t("ssh.secret.wrong")}</div>}
        <p className="text-xs text-muted">{t("ssh.secret.notSaved")}</p>
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function HostKeyChangedAlert() {
  const t = useT();
  const rich = useRichT();
  const record = useStore(workspaceStore, (s) => s.hostKeyChanged);
  if (!record) return null;
  const reveal = () => { sshCommands.reveal(record.knownHosts ?? "").catch(() => {}); };
  return (
    <Alert open onClose={clearHostKeyChanged} width="lg" testId="hostkey-changed"
      title={<span className="flex items-start gap-2 text-danger"><AlertTriangle size={18} className="mt-0.5 shrink-0" />
        <span>{t("ssh.changed.title", { alias: record.alias })}</span></span>}
      footer={<>
        <Button data-testid="hostkey-changed-reveal" onClick={reveal}>{t(`platform.reveal.${platform()}`)}</Button>
        {/* The alert's way out, so it is where the keyboard lands when the alert opens. */}
        <AD.Cancel asChild>
          <Button variant="solid" data-testid="hostkey-changed-ok" onClick={clearHostKeyChanged}>{t("ssh.changed.gotIt")}</Button>
        </AD.Cancel>
      </>}>
      <p className="text-muted">
        {rich("ssh.changed.text", { line: String(record.line ?? ""), file: <code className="break-all font-mono">{record.knownHosts ?? ""}</code> })}
      </p>
      {([["expected", record.expected], ["actual", record.actual]] as const).map(([k, v]) => (
        <div key={k}>
          <div className="mb-1 text-xs font-medium text-muted">{t(`ssh.changed.${k}`)}</div>
          <div data-selectable data-testid={`hostkey-changed-${k}`}
            className="select-text break-all rounded-md border border-line bg-page px-3 py-2 font-mono text-xs">{String(v ?? "")}</div>
        </div>
      ))}
    </Alert>
  );
}

/** The oldest waiting SSH prompt, and the host-key-changed alert above everything. */
export function SshPrompts() {
  const head = useStore(workspaceStore, (s) => s.prompts[0] ?? null);
  return (
    <>
      {head && (head.type === "hostKey"
        ? <HostKeyDialog key={head.promptId} prompt={head} />
        : <SecretDialog key={head.promptId} prompt={head} />)}
      <HostKeyChangedAlert />
    </>
  );
}
