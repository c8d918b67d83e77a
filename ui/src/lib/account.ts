// The page's side of the Orvendale account: a store that mirrors the back end's account
// snapshot, the browser sign-in followed step by step, sign-out and the server address.
import { createStore } from "./store";
import { describeError, errorLine, type ErrorText } from "./errors";
import { Channel } from "./ipc";
import { accountCommands, type AccountSnapshot, type LoginEvent } from "./commands/account";
import { showToast } from "./toasts";
import { translate } from "../i18n/i18n";

/** The service's own https origin: the server when none was chosen. */
export const DEFAULT_SERVER = "https://orvendale.com";

export type LoginStep = LoginEvent["type"];

export interface LoginProgress {
  step: LoginStep | null;
  url: string | null;
}

export type LoginOutcome = { kind: "browserCancelled" } | { kind: "timeout" } | { kind: "failed"; error: ErrorText };

export interface AccountState {
  view: AccountSnapshot | null;
  loadError: string | null;
  login: LoginProgress | null;
  loginOutcome: LoginOutcome | null;
  busy: "logout" | "server" | null;
}

export function initialAccount(): AccountState {
  return { view: null, loadError: null, login: null, loginOutcome: null, busy: null };
}

export const accountStore = createStore<AccountState>(initialAccount());

type AccountListener = (snapshot: AccountSnapshot) => void;
const listeners = new Set<AccountListener>();
let cancelledHere = false;

/** Called with the new snapshot after every change of account or server. */
export function onAccountChange(listener: AccountListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const stripSlash = (s: string) => s.replace(/\/+$/, "");

export function applySnapshot(snapshot: AccountSnapshot, notify: boolean, force = false): void {
  const before = accountStore.get().view;
  const changed = before === null || before.signedIn !== snapshot.signedIn ||
    (before.user?.id ?? null) !== (snapshot.user?.id ?? null) || before.server !== snapshot.server;
  accountStore.set({ view: snapshot, loadError: null });
  if (notify && (changed || force)) {
    for (const listener of [...listeners]) {
      try {
        listener(snapshot);
      } catch (error) {
        console.error("tessivar: account listener failed", error);
      }
    }
  }
}

export async function refreshAccount(): Promise<void> {
  try {
    applySnapshot(await accountCommands.state(), true);
  } catch (error) {
    accountStore.set({ loadError: errorLine(error) });
  }
}

/** Starts the browser sign-in; false when one runs already or it did not succeed. */
export async function signIn(): Promise<boolean> {
  if (accountStore.get().login !== null) return false;
  cancelledHere = false;
  accountStore.set({ login: { step: null, url: null }, loginOutcome: null });
  const channel = new Channel<LoginEvent>((message) => {
    const { login } = accountStore.get();
    if (login === null || message === null || typeof message !== "object") return;
    const step = message.type;
    if (step !== "browserOpened" && step !== "waiting" && step !== "exchanging") return;
    accountStore.set({
      login: { step, url: step === "browserOpened" && typeof message.url === "string" ? message.url : login.url },
    });
  });
  try {
    const snapshot = await accountCommands.login(channel);
    accountStore.set({ login: null });
    applySnapshot(snapshot, true, true);
    showToast({ tone: "success", text: translate("account.loginDialog.success", { name: displayName(snapshot) }) });
    return true;
  } catch (error) {
    const kind = error !== null && typeof error === "object" ? (error as { kind?: unknown }).kind : null;
    const outcome: LoginOutcome | null =
      kind === "cancelled" ? (cancelledHere ? null : { kind: "browserCancelled" })
        : kind === "timeout" ? { kind: "timeout" }
          : { kind: "failed", error: describeError(error) };
    accountStore.set({ login: null, loginOutcome: outcome });
    return false;
  } finally {
    cancelledHere = false;
    channel.close();
  }
}

export function cancelSignIn(): void {
  if (accountStore.get().login === null) return;
  cancelledHere = true;
  accountCommands.cancelLogin().catch(() => {});
}

export function reopenSignInPage(): Promise<null> {
  return accountCommands.reopenLogin();
}

export function dismissOutcome(): void {
  accountStore.set({ loginOutcome: null });
}

export async function signOut(): Promise<void> {
  accountStore.set({ busy: "logout" });
  try {
    applySnapshot(await accountCommands.logout(), true, true);
  } catch (error) {
    await refreshAccount();
    throw error;
  } finally {
    accountStore.set({ busy: null });
  }
}

export async function setServer(url: string): Promise<void> {
  accountStore.set({ busy: "server" });
  try {
    applySnapshot(await accountCommands.setServer(url), true);
  } finally {
    accountStore.set({ busy: null });
  }
}

// ---- derived values ----

export function displayName(snapshot: AccountSnapshot | null): string {
  const user = snapshot?.user;
  if (!user) return "";
  return user.name.trim() || user.nickname.trim() || user.email;
}

export function initials(name: string): string {
  if (!name) return "?";
  const at = name.indexOf("@");
  const base = at >= 0 ? name.slice(0, at) : name;
  const parts = base.split(/[\s._-]+/u).filter((p) => p.length > 0);
  const chars = (s: string) => Array.from(s);
  let out: string;
  if (parts.length >= 2) out = chars(parts[0])[0] + chars(parts[1])[0];
  else if (parts.length === 1) out = chars(parts[0]).slice(0, 2).join("");
  else out = chars(name).slice(0, 2).join("");
  return out.toUpperCase();
}

export function isDefaultServer(server: string): boolean {
  return stripSlash(server) === DEFAULT_SERVER;
}

export function serverWithoutSlash(server: string): string {
  return stripSlash(server);
}

export type ServerCheck = { ok: true; value: string } | { ok: false; problem: string; params?: Record<string, string> };

/** The page's check of a server address; the value sent is the origin, or "" for the default. */
export function checkServerAddress(input: string): ServerCheck {
  const text = input.trim();
  if (text === "") return { ok: true, value: "" };
  if (text.length > 2048) return { ok: false, problem: "account.server.tooLong" };
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { ok: false, problem: "account.server.notUrl", params: { example: DEFAULT_SERVER } };
  }
  if (url.protocol === "http:" && url.hostname !== "localhost" && url.hostname !== "127.0.0.1") {
    return { ok: false, problem: "account.server.httpLocalOnly" };
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return { ok: false, problem: "account.server.httpsOnly" };
  if (!url.hostname) return { ok: false, problem: "account.server.noHost" };
  if (url.username || url.password) return { ok: false, problem: "account.server.credentials" };
  if (url.search || url.hash || text.includes("?") || text.includes("#")) return { ok: false, problem: "account.server.query" };
  if (url.pathname !== "/" && url.pathname !== "") return { ok: false, problem: "account.server.path" };
  return { ok: true, value: url.origin };
}
