import { AlertTriangle, Cloud, CloudOff, KeyRound, Loader2, Lock, LogIn, MonitorSmartphone, RefreshCw, ShieldCheck } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { describeError, type ErrorText } from "../../lib/errors";
import { openSettings } from "../../lib/workspace";
import { syncCommands, type SyncState } from "../../lib/commands/sync";
import { act, readSyncState, syncStore } from "../../lib/sync/store";
import {
  attentionCounts, attentionLine, isActive, normalizePhrase, PHRASE_WORDS, phraseWords, progressPercent,
} from "../../lib/sync/rules";
import { relativeTime } from "../../lib/relativeTime";
import { toastError } from "../../lib/toasts";
import { Button, Card, InlineError, SectionHeader, SegmentedControl } from "../../components/ui";
import { Switch } from "../../components/Switch";
import { PasswordField, syncPlaces } from "./parts";
import { focusTakesPlace } from "../../lib/focusReturn";
import { SyncItems } from "./SyncItems";
import { DevicesCard } from "./DevicesCard";
import { SetupDialog, VaultSecurity } from "./VaultSecurity";

export function SyncSection() {
  const t = useT();
  const view = useStore(syncStore, (s) => s.view);
  const loadError = useStore(syncStore, (s) => s.loadError);
  const notBuilt = useStore(syncStore, (s) => s.notBuilt);
  const itemsRef = useRef<HTMLElement | null>(null);
  // Kept here, not in the banner: the phrase step must outlive the status change that setup causes.
  const [settingUp, setSettingUp] = useState(false);
  return (
    <div data-testid="sync-section">
      <SectionHeader title={t("settings.sections.sync")} description={t("settings.sync.description")} />
      {notBuilt ? (
        <Card className="p-5"><p className="text-sm" data-testid="sync-not-built">{t("sync.notBuilt")}</p></Card>
      ) : view === null ? (
        loadError ? (
          <div>
            <InlineError text={loadError} testId="sync-load-error" />
            <Button className="mt-3" onClick={() => void readSyncState()} data-testid="sync-retry">{t("common.retry")}</Button>
          </div>
        ) : <p className="text-sm text-muted">{t("common.loading")}</p>
      ) : (
        <>
          <StatusBanner state={view} itemsRef={itemsRef} onSetup={() => setSettingUp(true)} />
          {!isActive(view) ? <HowItWorks /> : (
            <>
              {view.status !== "locked" && <AutoSync state={view} />}
              <SyncItems state={view} sectionRef={itemsRef} />
              <DevicesCard lastSyncAt={view.lastSyncAt} />
              <VaultSecurity state={view} />
            </>
          )}
        </>
      )}
      <SetupDialog open={settingUp} onClose={() => setSettingUp(false)} />
    </div>
  );
}

function HowItWorks() {
  const t = useT();
  const cards = [
    { icon: Lock, key: "local" }, { icon: Cloud, key: "server" }, { icon: MonitorSmartphone, key: "devices" }, { icon: CloudOff, key: "offline" },
  ];
  return (
    <section aria-label={t("settings.sync.howItWorks")} className="mt-4 grid gap-3 sm:grid-cols-2" data-testid="sync-how">
      {cards.map(({ icon: Icon, key }) => (
        <Card key={key} className="p-4">
          <Icon size={18} className="text-accent-text" />
          <div className="mt-2 text-sm font-medium">{t(`settings.sync.how.${key}Title`)}</div>
          <p className="mt-1 text-xs text-muted">{t(`settings.sync.how.${key}Text`)}</p>
        </Card>
      ))}
    </section>
  );
}

function useNow(intervalMs = 30_000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);
  return now;
}

function StatusBanner({ state, itemsRef, onSetup }: { state: SyncState; itemsRef: React.RefObject<HTMLElement | null>; onSetup: () => void }) {
  const t = useT();
  const progress = useStore(syncStore, (s) => s.progress);
  const now = useNow();
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<ErrorText | null>(null);
  const { status } = state;
  const syncNow = async () => {
    setRunning(true);
    setFailure(null);
    try {
      await act(() => syncCommands.now());
    } catch (error) {
      setFailure(describeError(error));
    } finally {
      setRunning(false);
    }
  };
  const border = status === "offline" ? "border-amber-500" : status === "error" ? "border-danger" : "";
  const Icon = status === "signedOut" ? LogIn : status === "noVault" ? KeyRound : status === "locked" ? Lock
    : status === "offline" ? CloudOff : status === "error" ? AlertTriangle : status === "syncing" ? RefreshCw : ShieldCheck;
  const counts = attentionCounts(state.items);
  const attention = status !== "locked" ? attentionLine(counts) : null;
  const percent = progressPercent(progress);
  const showToList = () => {
    const list = itemsRef.current;
    if (!list) return;
    const reduce = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    list.scrollIntoView?.({ behavior: reduce ? "auto" : "smooth", block: "start" });
    list.focus();
  };
  return (
    <div className={`rounded-xl border bg-card p-5 ${border || "border-line"}`} data-testid="sync-banner" data-status={status}>
      <div className="flex items-start gap-4">
        <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-accent-soft text-accent-text">
          <Icon size={20} className={status === "syncing" ? "animate-spin" : ""} />
        </span>
        <div className="min-w-0 flex-1">
          <div aria-live="polite">
            <h3 className="text-base font-semibold" data-testid="sync-title">{t(`sync.status.${status}.title`)}</h3>
          </div>
          <p className={`mt-0.5 text-sm ${status === "offline" ? "text-warn" : "text-muted"}`} data-testid="sync-description">
            {status === "offline" ? t("sync.offline") : t(`sync.status.${status}.description`)}
          </p>
          {status === "error" && state.lastError && (
            <InlineError text={describeError(state.lastError).text} detail={state.lastError.message} testId="sync-last-error" />
          )}
          {(status === "idle" || status === "offline" || status === "error" || status === "syncing") && (
            <p className="mt-2 text-xs text-muted" data-testid="sync-last">
              {t("sync.banner.lastSync", { when: relativeTime(state.lastSyncAt, now) })}
              {!state.autoSync && ` · ${t("sync.banner.autoOff")}`}
            </p>
          )}
        </div>
        <div className="shrink-0">
          {status === "signedOut" && <Button variant="solid" onClick={() => openSettings("account")} data-testid="sync-sign-in">{t("sync.banner.signIn")}</Button>}
          {status === "noVault" && <Button variant="solid" onClick={onSetup} data-testid="sync-setup">{t("sync.banner.setup")}</Button>}
          {/* One button through a pass and its end, so the keyboard stays on it: while a pass runs it
              is disabled for the pointer and for assistive technology, not taken off the keyboard. */}
          {(status === "idle" || status === "offline" || status === "error" || status === "syncing") && (
            <Button variant={status === "idle" ? "solid" : "outline"} aria-disabled={running || status === "syncing" || undefined}
              onClick={() => { if (!running && status !== "syncing") void syncNow(); }} data-sync-action
              data-testid={status === "syncing" ? "sync-running" : "sync-now"} className="aria-disabled:cursor-default aria-disabled:opacity-50">
              {status === "syncing" ? <Loader2 size={14} className="animate-spin" /> : <RefreshCw size={14} className={running ? "animate-spin" : ""} />}
              {status === "syncing" ? t("sync.banner.syncing") : status === "idle" ? t("sync.banner.syncNow") : t("common.retry")}
            </Button>
          )}
        </div>
      </div>
      {failure && <InlineError text={failure.text} detail={failure.detail} testId="sync-now-error" />}
      {status === "syncing" && (
        <div className="mt-4">
          <div role="progressbar" aria-label={t("sync.banner.progress")} aria-valuemin={0} aria-valuemax={100}
            aria-valuenow={percent ?? undefined} data-testid="sync-progress" data-percent={percent ?? ""}
            className="h-1.5 overflow-hidden rounded-full bg-line">
            <div className={`h-full bg-accent ${percent === null ? "w-1/3 animate-pulse" : ""}`} style={percent === null ? undefined : { width: `${percent}%` }} />
          </div>
          {progress && (
            <p className="mt-1 text-xs text-muted" data-testid="sync-stage">
              {t("sync.banner.stageProgress", { stage: t(`sync.banner.stages.${progress.stage}`), done: progress.done, total: progress.total })}
            </p>
          )}
        </div>
      )}
      {status === "locked" && <UnlockForm />}
      {status !== "locked" && state.includeCap && state.includeCap.leftOut > 0 && (
        <div className="mt-4 flex items-center gap-3 rounded-lg bg-amber-500/10 px-3 py-2 text-sm text-warn" role="status" data-testid="sync-include-cap">
          <AlertTriangle size={15} className="shrink-0" />
          <span className="min-w-0 flex-1">{t("sync.banner.includeCap", { count: state.includeCap.leftOut, limit: state.includeCap.limit })}</span>
        </div>
      )}
      {attention && (
        <div className="mt-4 flex items-center gap-3 rounded-lg bg-amber-500/10 px-3 py-2 text-sm text-warn" data-testid="sync-attention">
          <AlertTriangle size={15} className="shrink-0" />
          <span className="min-w-0 flex-1">{attention}</span>
          <Button small variant="ghost" onClick={showToList} data-testid="sync-to-list">{t("sync.banner.toList")}</Button>
        </div>
      )}
    </div>
  );
}

function AutoSync({ state }: { state: SyncState }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const change = async (enabled: boolean) => {
    setBusy(true);
    try {
      await act(() => syncCommands.setAuto(enabled));
    } catch (error) {
      toastError(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card className="mt-4">
      <div className="flex items-center gap-4 px-4 py-3">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{t("settings.sync.auto")}</div>
          <div id="sync-auto-hint" className="mt-0.5 text-xs text-muted">{t("settings.sync.autoHint")}</div>
        </div>
        <Switch checked={state.autoSync} disabled={busy} onCheckedChange={(v) => void change(v)} label={t("settings.sync.auto")}
          describedBy="sync-auto-hint" testId="sync-auto" />
      </div>
    </Card>
  );
}

type UnlockMode = "password" | "phrase";

function UnlockForm() {
  const t = useT();
  const [mode, setMode] = useState<UnlockMode>("password");
  const [password, setPassword] = useState("");
  const [phrase, setPhrase] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const normalized = normalizePhrase(phrase);
  const words = phraseWords(normalized).length;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    if (mode === "password" ? password === "" : words !== PHRASE_WORDS) return;
    const from = document.activeElement;
    setBusy(true);
    setError(null);
    try {
      await act(() => syncCommands.unlock(mode === "password" ? { password } : { recoveryPhrase: normalized }));
      setPassword("");
      setPhrase("");
      // The form goes with the lock; the banner's action takes its place.
      focusTakesPlace(syncPlaces.action, { from });
    } catch (e) {
      setError(describeError(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form onSubmit={(e) => void submit(e)} className="mt-4 border-t border-line pt-4" data-testid="unlock-form">
      <SegmentedControl<UnlockMode> label={t("sync.unlock.mode")} value={mode} small testId="unlock-mode"
        onChange={(m) => { setMode(m); setError(null); }}
        options={[{ value: "password", label: t("sync.unlock.password"), testId: "unlock-mode-password" }, { value: "phrase", label: t("sync.unlock.phrase"), testId: "unlock-mode-phrase" }]} />
      {mode === "password" ? (
        <div className="mt-3">
          <label htmlFor="unlock-password" className="text-sm font-medium">{t("sync.unlock.passwordLabel")}</label>
          <div className="mt-1 flex gap-2">
            <div className="min-w-0 flex-1">
              <PasswordField id="unlock-password" value={password} onChange={setPassword} autoComplete="current-password" testId="unlock-password" />
            </div>
            <Button type="submit" variant="solid" disabled={busy || password === ""} data-testid="unlock-submit">
              {busy && <Loader2 size={14} className="animate-spin" />}{t("sync.unlock.unlock")}
            </Button>
          </div>
        </div>
      ) : (
        <div className="mt-3">
          <textarea rows={3} value={phrase} onChange={(e) => setPhrase(e.target.value)} spellCheck={false} autoComplete="off"
            aria-label={t("sync.unlock.phrase")} placeholder={t("sync.unlock.phrasePlaceholder")} data-testid="unlock-phrase"
            className="w-full rounded-md border border-line bg-page p-2 font-mono text-sm outline-none focus:border-accent" />
          <div className="mt-1 flex items-center justify-between gap-3">
            <span className="text-xs text-muted" data-testid="unlock-words">{t("sync.unlock.words", { count: words, total: PHRASE_WORDS })}</span>
            <Button type="submit" variant="solid" disabled={busy || words !== PHRASE_WORDS} data-testid="unlock-phrase-submit">
              {busy && <Loader2 size={14} className="animate-spin" />}{t("sync.unlock.unlockPhrase")}
            </Button>
          </div>
        </div>
      )}
      {error && <InlineError text={error.text} detail={error.detail} testId="unlock-error" />}
    </form>
  );
}
