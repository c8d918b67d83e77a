import * as AD from "@radix-ui/react-alert-dialog";
import { BadgeCheck, KeyRound, Loader2, RefreshCw } from "lucide-react";
import { useState, type FormEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { describeError, type ErrorText } from "../../lib/errors";
import { showToast } from "../../lib/toasts";
import { useOverlay } from "../../lib/overlayHooks";
import { useReturnFocus } from "../../lib/focusReturn";
import { openSettings } from "../../lib/workspace";
import {
  accountStore, checkServerAddress, DEFAULT_SERVER, displayName, isDefaultServer, serverWithoutSlash, setServer,
  signIn, signOut,
} from "../../lib/account";
import { Button, Card, InlineError, SectionHeader } from "../../components/ui";
import { LanguageChoice } from "./AppearanceSection";
import { Avatar } from "../../components/Avatar";


export function AccountSection() {
  const t = useT();
  const view = useStore(accountStore, (s) => s.view);
  const loadError = useStore(accountStore, (s) => s.loadError);
  return (
    <div>
      <SectionHeader title={t("settings.sections.account")} description={t("settings.account.description")} />
      {view === null ? (
        loadError ? <InlineError text={loadError} testId="account-load-error" /> : <p className="text-sm text-muted">{t("common.loading")}</p>
      ) : (
        <>
          {view.signedIn ? <SignedInCard /> : <SignedOutCard />}
          <ServerCard />
        </>
      )}
    </div>
  );
}

function SignedOutCard() {
  const t = useT();
  const login = useStore(accountStore, (s) => s.login);
  return (
    <Card className="p-5" >
      <div data-testid="account-signed-out">
        <h3 className="text-base font-semibold">{t("settings.account.signedOutTitle")}</h3>
        <p className="mt-1 text-sm text-muted">{t("settings.account.signedOutText", { app: t("app.name") })}</p>
        <Button variant="solid" className="mt-4" disabled={login !== null} onClick={() => void signIn()} data-testid="account-sign-in">
          {login !== null && <Loader2 size={14} className="animate-spin" />}
          {login !== null ? t("settings.account.signingIn") : t("settings.account.signInBrowser")}
        </Button>
      </div>
      <div className="mt-5 border-t border-line pt-4">
        <div className="text-sm font-medium">{t("settings.appearance.language")}</div>
        <div className="mt-2"><LanguageChoice small /></div>
        <p className="mt-2 text-xs text-muted">{t("settings.account.languageHint")}</p>
      </div>
    </Card>
  );
}

function SignedInCard() {
  const t = useT();
  const view = useStore(accountStore, (s) => s.view)!;
  const [confirming, setConfirming] = useState(false);
  const name = displayName(view);
  return (
    <Card className="p-5">
      <div className="flex items-center gap-3" data-testid="account-signed-in">
        <Avatar name={name} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className="truncate text-base font-semibold" data-testid="account-name">{name}</span>
            <BadgeCheck size={16} className="shrink-0 text-ok" aria-label={t("settings.account.signedIn")} role="img" />
          </div>
          {view.user?.email && <div className="truncate text-sm text-muted" data-selectable data-testid="account-email">{view.user.email}</div>}
        </div>
        <Button onClick={() => setConfirming(true)} data-testid="account-sign-out">{t("settings.account.logout")}</Button>
      </div>
      <dl className="mt-4 grid grid-cols-[auto_1fr] gap-x-6 gap-y-1.5 border-t border-line pt-4 text-sm">
        <dt className="text-muted">{t("settings.account.server")}</dt>
        <dd className="min-w-0 truncate font-mono text-xs leading-5" data-selectable data-testid="account-server">{view.server}</dd>
        <dt className="text-muted">{t("settings.account.thisDevice")}</dt>
        <dd className="min-w-0 truncate" data-testid="account-device">{view.deviceName}</dd>
      </dl>
      <div className="mt-4 flex gap-2">
        <Button onClick={() => openSettings("sync")}><RefreshCw size={14} />{t("settings.account.sync")}</Button>
        <Button onClick={() => openSettings("orgs")}><KeyRound size={14} />{t("settings.account.orgKeys")}</Button>
      </div>
      <SignOutDialog open={confirming} onOpenChange={setConfirming} />
    </Card>
  );
}

function SignOutDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const busy = useStore(accountStore, (s) => s.busy) === "logout";
  const [error, setError] = useState<ErrorText | null>(null);
  useOverlay(open);
  // Signed out, the card's "Sign in with browser" takes the place of "Sign out".
  const onCloseAutoFocus = useReturnFocus(open, () =>
    document.querySelector('[data-testid="account-sign-in"]') ?? document.querySelector('[data-testid="account-sign-out"]'));
  const change = (next: boolean) => {
    if (busy) return;
    if (!next) setError(null);
    onOpenChange(next);
  };
  const confirm = async () => {
    setError(null);
    try {
      await signOut();
      showToast({ tone: "info", text: t("settings.account.loggedOut") });
      onOpenChange(false);
    } catch (e) {
      setError(describeError(e));
    }
  };
  return (
    <AD.Root open={open} onOpenChange={change}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[2px]" />
        <AD.Content aria-modal="true" data-testid="sign-out-dialog" onEscapeKeyDown={(e) => { if (busy) e.preventDefault(); }}
          onCloseAutoFocus={onCloseAutoFocus}
          className="fixed left-1/2 top-1/2 z-50 w-[calc(100vw-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 rounded-xl border border-line bg-card p-5 text-fg shadow-2xl outline-none">
          <AD.Title className="text-base font-semibold">{t("settings.account.logoutTitle")}</AD.Title>
          <AD.Description className="mt-2 text-sm text-muted">{t("settings.account.logoutText")}</AD.Description>
          {error && <InlineError text={error.text} detail={error.detail} testId="sign-out-error" />}
          <div className="mt-5 flex justify-end gap-2">
            <AD.Cancel asChild><Button disabled={busy}>{t("common.cancel")}</Button></AD.Cancel>
            <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={() => void confirm()} data-testid="sign-out-confirm">
              {busy && <Loader2 size={14} className="animate-spin" />}
              {t("settings.account.logout")}
            </Button>
          </div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}

function ServerCard() {
  const t = useT();
  const view = useStore(accountStore, (s) => s.view)!;
  const login = useStore(accountStore, (s) => s.login);
  const busy = useStore(accountStore, (s) => s.busy);
  const current = serverWithoutSlash(view.server);
  const [edit, setEdit] = useState<string | null>(null);
  const [touched, setTouched] = useState(false);
  const [failure, setFailure] = useState<ErrorText | null>(null);
  if (view.signedIn) {
    return (
      <Card className="mt-4 p-5">
        <div className="text-sm font-medium">{t("settings.account.serverLabel")}</div>
        <p className="mt-0.5 text-xs text-muted">{t("settings.account.serverLocked")}</p>
        <div className="mt-2 font-mono text-sm" data-selectable data-testid="server-current">{current}</div>
      </Card>
    );
  }
  const value = edit ?? current;
  const check = checkServerAddress(value);
  const target = check.ok ? (check.value === "" ? DEFAULT_SERVER : check.value) : null;
  const saving = busy === "server";
  const locked = login !== null || saving;
  const canSave = !locked && target !== null && target !== current;
  const save = async (url: string, reset: boolean) => {
    setFailure(null);
    try {
      await setServer(url);
      setEdit(null);
      setTouched(false);
      showToast({ tone: "success", text: reset ? t("settings.account.serverReset") : t("settings.account.serverSaved", { url }) });
    } catch (e) {
      setFailure(describeError(e));
    }
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setTouched(true);
    if (canSave && check.ok) void save(check.value, check.value === "");
  };
  return (
    <Card className="mt-4 p-5">
      <form onSubmit={submit} noValidate data-testid="server-form">
        <label htmlFor="server-field" className="text-sm font-medium">{t("settings.account.serverLabel")}</label>
        <p className="mt-0.5 text-xs text-muted">{t("settings.account.serverHint", { server: DEFAULT_SERVER })}</p>
        <div className="mt-2 flex gap-2">
          <input id="server-field" value={value} spellCheck={false} disabled={locked} data-testid="server-field"
            onChange={(e) => setEdit(e.target.value)} onBlur={() => setTouched(true)}
            aria-invalid={!check.ok} aria-describedby={!check.ok && touched ? "server-problem" : undefined}
            className="h-8 min-w-0 flex-1 rounded-md border border-line bg-page px-2 font-mono text-sm outline-none focus:border-accent disabled:opacity-60" />
          <Button type="submit" variant="solid" disabled={!canSave} data-testid="server-save">
            {saving && <Loader2 size={14} className="animate-spin" />}
            {t("common.save")}
          </Button>
          {!isDefaultServer(view.server) && (
            <Button disabled={locked} onClick={() => void save("", true)} data-testid="server-default">{t("settings.account.serverDefault")}</Button>
          )}
        </div>
        {!check.ok && touched && (
          <p id="server-problem" role="alert" className="mt-1.5 text-xs text-danger" data-testid="server-problem">
            {t(check.problem, check.params)}
          </p>
        )}
        {failure && <InlineError text={failure.text} detail={failure.detail} testId="server-failure" />}
      </form>
    </Card>
  );
}
