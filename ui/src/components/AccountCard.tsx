import { Loader2, User } from "lucide-react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { accountStore, displayName } from "../lib/account";
import { openSettings } from "../lib/workspace";
import { Avatar } from "./Avatar";
import { syncStore } from "../lib/sync/store";
import { syncSummary } from "../lib/sync/rules";

const DOT = { muted: "bg-gray-400", warn: "bg-amber-500", busy: "bg-sky-500", error: "bg-danger", ok: "bg-green-500" } as const;

/** The account at the foot of the Connections sidebar. */
export function AccountCard() {
  const t = useT();
  const view = useStore(accountStore, (s) => s.view);
  const login = useStore(accountStore, (s) => s.login);
  const sync = useStore(syncStore, (s) => s);
  if (view?.signedIn) {
    const name = displayName(view);
    const summary = sync.notBuilt ? { text: t("shell.account.syncNotBuilt"), tone: "muted" as const } : syncSummary(sync.view, Date.now(), sync.loadError);
    const status = summary.text;
    return (
      <button type="button" onClick={() => openSettings("sync")} data-testid="account-card"
        aria-label={t("shell.account.openSync", { name, status })}
        className="flex w-full items-center gap-2.5 border-t border-line px-3 py-2.5 text-left hover:bg-hover">
        <span className="relative">
          <Avatar name={name} size={28} />
          <span className={`absolute -bottom-0.5 -right-0.5 h-2.5 w-2.5 rounded-full border-2 border-card ${DOT[summary.tone]}`} data-testid="account-card-dot" data-tone={summary.tone} />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-medium" data-testid="account-card-name">{name}</span>
          <span className="block truncate text-xs text-muted" data-testid="account-card-status">{status}</span>
        </span>
      </button>
    );
  }
  return (
    <button type="button" onClick={() => openSettings("account")} data-testid="account-card"
      className="flex w-full items-center gap-2.5 border-t border-line px-3 py-2.5 text-left hover:bg-hover">
      <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-hover text-muted">
        {login !== null ? <Loader2 size={14} className="animate-spin" /> : <User size={14} />}
      </span>
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm font-medium">{login !== null ? t("shell.account.signingIn") : t("shell.account.signIn")}</span>
        {/* Wraps rather than cuts: the hint is the only word on what signing in gives. */}
        <span className="block text-xs leading-4 text-muted" data-testid="account-card-hint">
          {view ? t("shell.account.signInHint") : t("shell.account.signInHintPlatform")}
        </span>
      </span>
    </button>
  );
}
