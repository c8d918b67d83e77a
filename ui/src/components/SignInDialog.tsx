import { Check, Copy, Loader2 } from "lucide-react";
import { useRef } from "react";
import { useT } from "../i18n/i18n";
import { createStore, useStore } from "../lib/store";
import { describeError, type ErrorText } from "../lib/errors";
import { useCopyText } from "../lib/external";
import {
  accountStore, cancelSignIn, dismissOutcome, reopenSignInPage, signIn, type LoginOutcome, type LoginProgress, type LoginStep,
} from "../lib/account";
import { Dialog } from "./Dialog";
import { LogoTile } from "./AboutDialog";
import { Button } from "./ui";

const STEPS: LoginStep[] = ["browserOpened", "waiting", "exchanging"];

type StepState = "done" | "current" | "pending";

export function stepStates(step: LoginStep | null): StepState[] {
  const current = step === null ? 0 : STEPS.indexOf(step);
  return STEPS.map((_, i) => (i < current ? "done" : i === current ? "current" : "pending"));
}

/** The browser sign-in, step by step, and how it ended when it did not succeed. */
export function SignInDialog() {
  const t = useT();
  const login = useStore(accountStore, (s) => s.login);
  const outcome = useStore(accountStore, (s) => s.loginOutcome);
  // While the dialog closes it keeps its last content.
  const last = useRef<{ login: LoginProgress | null; outcome: LoginOutcome | null }>({ login: null, outcome: null });
  const open = login !== null || outcome !== null;
  if (open) last.current = { login, outcome };
  const shown = last.current;

  const onOpenChange = (next: boolean) => {
    if (next) return;
    if (login !== null) {
      if (login.step !== "exchanging") cancelSignIn();
    } else if (outcome !== null) {
      dismissOutcome();
    }
  };

  const title = shown.outcome ? outcomeTitle(t, shown.outcome) : t("account.loginDialog.title");
  const text = shown.outcome ? outcomeText(t, shown.outcome) : t("account.loginDialog.description");
  const badge = shown.outcome
    ? (shown.outcome.kind === "failed" ? "bg-danger" : "bg-amber-500")
    : null;

  return (
    <Dialog open={open} onOpenChange={onOpenChange} width="md" testId="signin-dialog" keepOnOutsideClick
      title={<span aria-live="polite" data-testid="signin-title">{title}</span>}
      description={text}
      header={
        <div className="relative">
          <LogoTile size={40} />
          {badge && <span className={`absolute -bottom-1 -right-1 h-3.5 w-3.5 rounded-full border-2 border-card ${badge}`} data-testid="signin-badge" />}
        </div>
      }
      footer={shown.login ? <RunningButtons login={shown.login} /> : (
        <>
          <Button onClick={dismissOutcome} data-testid="signin-close">{t("account.loginDialog.close")}</Button>
          <Button variant="solid" onClick={() => { void signIn(); }} data-testid="signin-retry">{t("account.loginDialog.retry")}</Button>
        </>
      )}>
      {shown.login ? <Progress login={shown.login} /> : shown.outcome?.kind === "failed" && shown.outcome.error.detail ? (
        <div role="alert" className="rounded-md border border-danger/40 bg-danger/10 p-2 font-mono text-xs text-danger" data-selectable
          data-testid="signin-error">
          {shown.outcome.error.detail}
        </div>
      ) : null}
    </Dialog>
  );
}

function outcomeTitle(t: (k: string) => string, o: LoginOutcome): string {
  return o.kind === "browserCancelled" ? t("account.loginDialog.cancelledTitle")
    : o.kind === "timeout" ? t("account.loginDialog.timeoutTitle") : t("account.loginDialog.failedTitle");
}

function outcomeText(t: (k: string) => string, o: LoginOutcome): string {
  return o.kind === "browserCancelled" ? t("account.loginDialog.cancelledText")
    : o.kind === "timeout" ? t("account.loginDialog.timeoutText") : o.error.text;
}

// The last re-open of the page: whether one runs, and its failure with the address it was for.
const reopenStore = createStore<{ running: boolean; failure: { url: string | null; error: ErrorText } | null }>({
  running: false, failure: null,
});

function Progress({ login }: { login: LoginProgress }) {
  const t = useT();
  const { copied, copyText } = useCopyText();
  const states = stepStates(login.step);
  const last = useStore(reopenStore, (s) => s.failure);
  const failure = last && last.url === login.url ? last.error : null;
  return (
    <div>
      <ol aria-label={t("account.loginDialog.progress")} className="space-y-2" data-testid="signin-steps">
        {STEPS.map((step, i) => (
          <li key={step} className="flex items-center gap-2.5 text-sm" data-testid={`signin-step-${step}`} data-state={states[i]}>
            <span className={`flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-xs ${states[i] === "done" ? "bg-green-500/15 text-ok" : states[i] === "current" ? "bg-accent-soft text-accent-text" : "bg-hover text-muted"}`}>
              {states[i] === "done" ? <Check size={14} /> : states[i] === "current" ? <Loader2 size={14} className="animate-spin" /> : i + 1}
            </span>
            <span className={states[i] === "pending" ? "text-muted" : ""}>
              {t(`account.steps.${step}`)}
              {states[i] === "done" && <span className="sr-only"> — {t("account.loginDialog.stepDone")}</span>}
            </span>
          </li>
        ))}
      </ol>
      <p className="mt-4 text-xs text-muted">{t("account.loginDialog.hint")}</p>
      {login.url && login.step !== "exchanging" && (
        <div className="mt-3">
          <div className="text-xs text-muted">{t("account.loginDialog.manualLink")}</div>
          <div className="mt-1 flex items-center gap-2">
            <code className="min-w-0 flex-1 truncate rounded bg-page px-2 py-1 text-xs" title={login.url} data-selectable
              data-testid="signin-url">{login.url}</code>
            <Button small onClick={() => void copyText("url", login.url!)} data-testid="signin-copy">
              {copied === "url" ? <Check size={12} /> : <Copy size={12} />}
              {copied === "url" ? t("common.copied") : t("common.copy")}
            </Button>
          </div>
        </div>
      )}
      {failure && (
        <div role="alert" className="mt-3 text-sm text-danger" data-testid="signin-reopen-failed">
          <div>{t("account.loginDialog.reopenFailed")}</div>
          {failure.detail && <div className="mt-0.5 font-mono text-xs">{failure.detail}</div>}
        </div>
      )}
    </div>
  );
}

function RunningButtons({ login }: { login: LoginProgress }) {
  const t = useT();
  const reopening = useStore(reopenStore, (s) => s.running);
  const exchanging = login.step === "exchanging";
  const reopen = async () => {
    const url = login.url;
    reopenStore.set({ running: true });
    try {
      await reopenSignInPage();
      if (reopenStore.get().failure?.url === url) reopenStore.set({ failure: null });
    } catch (error) {
      reopenStore.set({ failure: { url, error: describeError(error) } });
    } finally {
      reopenStore.set({ running: false });
    }
  };
  return (
    <>
      <Button onClick={cancelSignIn} disabled={exchanging} data-testid="signin-cancel">{t("account.loginDialog.cancel")}</Button>
      <Button variant="solid" onClick={() => void reopen()} disabled={!login.url || exchanging || reopening} data-testid="signin-reopen">
        {reopening && <Loader2 size={14} className="animate-spin" />}
        {t("account.loginDialog.reopen")}
      </Button>
    </>
  );
}
