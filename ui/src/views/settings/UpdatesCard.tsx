import * as AD from "@radix-ui/react-alert-dialog";
import {
  AlertTriangle, ArrowDownCircle, Check, CheckCircle2, ChevronDown, Copy, ExternalLink, Loader2, PackageX, RefreshCw,
  Terminal as TerminalIcon,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { formatDate, formatFixed, formatNumber, useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { runMode } from "../../lib/ipc";
import { appInfoStore } from "../../lib/appInfo";
import { accountStore } from "../../lib/account";
import { workspaceStore } from "../../lib/workspace";
import { openExternal } from "../../lib/external";
import { showToast } from "../../lib/toasts";
import { describeError } from "../../lib/errors";
import { relativeTime } from "../../lib/relativeTime";
import {
  AUR_PACKAGE, CLOCK_TICK_MS, COPIED_FEEDBACK_MS, REVEAL_HIGHLIGHT_MS, availableUpdate, checkErrorText, checkForUpdates,
  downloadPageUrl, downloadPercent, installActive, installErrorText, installUpdate, pacmanCommand, shownStatus,
  updateStore, updateWay, type InstallPhase, type UpdateStatus,
} from "../../lib/update";
import { Badge, Button, Card } from "../../components/ui";
import { ConfirmDialog } from "../../components/Dialog";

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

/** Bytes in the interface's size format (multiples of 1024, one decimal above bytes). */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${formatFixed(value, 1)} ${UNITS[unit]}`;
}

const percentText = (percent: number) => formatNumber(percent / 100, { style: "percent", maximumFractionDigits: 0 });

/** Notes as shown: line ends made LF and white space trimmed. */
export function notesText(notes: string): string {
  return notes.replace(/\r\n?/g, "\n").trim();
}

/** A release date as a short date, when it parses. */
export function releaseDate(publishedAt: string | null): string | null {
  if (!publishedAt) return null;
  const ms = Date.parse(publishedAt);
  return Number.isNaN(ms) ? null : formatDate(ms);
}

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

const BADGE_TONE: Record<Exclude<UpdateStatus, "idle" | "checking">, "brand" | "ok" | "muted" | "danger"> = {
  available: "brand", upToDate: "ok", noRelease: "muted", error: "danger",
};

function StatusTile({ status }: { status: UpdateStatus }) {
  const look = status === "available" ? "bg-accent-soft text-accent-text"
    : status === "upToDate" ? "bg-green-500/15 text-ok"
      : status === "error" ? "bg-red-500/15 text-danger" : "bg-hover text-muted";
  const Icon = status === "available" ? ArrowDownCircle : status === "upToDate" ? CheckCircle2
    : status === "error" ? AlertTriangle : status === "noRelease" ? PackageX : RefreshCw;
  return <div className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg ${look}`}><Icon size={20} /></div>;
}

export function UpdatesCard() {
  const t = useT();
  const state = useStore(updateStore, (s) => s);
  const version = useStore(appInfoStore, (s) => s.info?.version ?? null);
  const now = useClock();
  const plain = runMode() === "plain";
  const shown = shownStatus(state);
  const release = availableUpdate(state);
  const way = updateWay(state.check);
  const active = installActive(state.install);
  const checking = state.status === "checking";
  const region = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [highlight, setHighlight] = useState(false);
  const handledReveal = useRef(state.reveal);

  // A raised reveal counter: show the card, focus the way to update, outline it for a moment.
  useEffect(() => {
    if (state.reveal <= handledReveal.current) return;
    handledReveal.current = state.reveal;
    const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
    region.current?.scrollIntoView?.({ block: "start", behavior: reduced ? "auto" : "smooth" });
    const primary = region.current?.querySelector<HTMLElement>("[data-update-primary]:not([disabled])");
    (primary ?? region.current)?.focus({ preventScroll: true });
    setHighlight(true);
    const timer = setTimeout(() => setHighlight(false), REVEAL_HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [state.reveal]);

  const statusLine = state.status === "available"
    ? (state.check?.latest ? t("update.status.available", { version: state.check.latest.version }) : t("update.status.idle"))
    : state.status === "error"
      ? (state.error ? t("update.status.error", { error: checkErrorText(state.error) }) : t("update.status.idle"))
      : t(`update.status.${state.status}`);
  const second = plain ? t("about.webPreview")
    : state.lastCheckedAt === null ? t("update.auto")
      : t("update.lastChecked", { when: relativeTime(state.lastCheckedAt, now) });
  const latest = state.check?.latest ?? null;
  const published = latest ? releaseDate(latest.publishedAt) : null;

  return (
    <div ref={region} role="region" aria-label={t("update.title")} id="settings-about-updates" tabIndex={-1}
      className="mt-6 outline-none" data-testid="updates-card">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="text-sm font-semibold">{t("update.title")}</h3>
        {shown !== "idle" && shown !== "checking" && (
          <span data-testid="update-badge"><Badge tone={BADGE_TONE[shown]}>{t(`update.badge.${shown}`)}</Badge></span>
        )}
      </div>
      <div ref={body} className={`rounded-xl transition-shadow ${highlight ? "ring-2 ring-accent" : ""}`} data-testid="updates-body">
        <Card className="p-4">
          <div className="flex items-center gap-3">
            <StatusTile status={shown} />
            <div className="min-w-0 flex-1">
              <div role="status" aria-live="polite" className="text-sm font-medium" data-testid="update-status">{statusLine}</div>
              {state.status === "error" && state.error?.message && (
                <div className="mt-0.5 font-mono text-xs text-muted" data-selectable data-testid="update-error-detail">{state.error.message}</div>
              )}
              <div className="mt-0.5 text-xs text-muted" data-testid="update-second-line">{second}</div>
            </div>
            <Button onClick={() => { if (!checking && !plain && !active) void checkForUpdates(true); }}
              aria-disabled={checking || plain || active || undefined} aria-busy={checking || undefined}
              className="aria-disabled:opacity-50" data-testid="update-check">
              {checking ? <Loader2 size={14} className="animate-spin" /> : <RefreshCw size={14} />}
              {checking ? t("update.checking") : t("update.check")}
            </Button>
          </div>
          <dl className="mt-4 grid grid-cols-[auto_1fr] gap-x-6 gap-y-1.5 text-sm">
            <dt className="text-muted">{t("update.current")}</dt>
            <dd className="font-mono text-xs leading-5" data-testid="update-current">{state.check?.current ?? version ?? "…"}</dd>
            <dt className="text-muted">{t("update.latest")}</dt>
            <dd className="text-xs leading-5" data-testid="update-latest">
              {latest ? (
                <>
                  <span className={`font-mono ${release ? "font-semibold text-accent-text" : ""}`}>{latest.version}</span>
                  {published && <span className="text-muted"> · {t("update.publishedOn", { date: published })}</span>}
                </>
              ) : t("common.none")}
            </dd>
          </dl>
          {release && (
            <div className="mt-4 border-t border-line pt-4">
              {way === "auto" ? <InstallControl version={release.version} install={state.install} plain={plain} />
                : way === "pacman" ? <PacmanHint version={release.version} />
                  : <PageHint version={release.version} />}
              <ReleaseNotes version={release.version} notes={release.notes} />
            </div>
          )}
        </Card>
      </div>
    </div>
  );
}

function useConfirmCounts() {
  const terminals = useStore(workspaceStore, (s) => s.terminals.length);
  const transfers = useStore(workspaceStore, (s) => s.transfers.filter((x) => x.finishedAt === null).length);
  return { terminals, transfers };
}

function InstallControl({ version, install, plain }: { version: string; install: InstallPhase; plain: boolean }) {
  const t = useT();
  const control = useRef<HTMLDivElement>(null);
  const { terminals, transfers } = useConfirmCounts();
  const [confirming, setConfirming] = useState(false);
  const active = installActive(install);
  const percent = downloadPercent(install);

  // When the phase changes and nothing has the focus, the control's first button takes it.
  useEffect(() => {
    if (document.activeElement && document.activeElement !== document.body) return;
    const button = control.current?.querySelector<HTMLElement>("button:not([disabled])");
    (button ?? control.current)?.focus({ preventScroll: true });
  }, [install.phase]);

  const start = () => {
    if (terminals > 0 || transfers > 0) setConfirming(true);
    else installUpdate();
  };

  const phaseText = install.phase === "downloading"
    ? (install.downloaded > 0 || install.total !== null ? t("update.install.downloading") : t("update.install.waiting"))
    : install.phase === "installing" ? t("update.install.installing")
      : install.phase === "restarting" ? t("update.install.restarting") : "";
  const amount = install.phase === "downloading" && install.downloaded > 0
    ? (percent !== null && install.total !== null
      ? t("update.install.bytes", { done: sizeText(install.downloaded), total: sizeText(install.total), percent: percentText(percent) })
      : sizeText(install.downloaded))
    : null;

  return (
    <div ref={control} tabIndex={-1} className="outline-none" data-testid="update-install" data-phase={install.phase}
      aria-busy={active || undefined}>
      {install.phase === "idle" && (
        <div className="flex flex-wrap items-center gap-3">
          <Button variant="solid" disabled={plain} onClick={start} data-update-primary data-testid="update-install-action">
            <ArrowDownCircle size={14} /> {t("update.install.action", { version })}
          </Button>
          <p className="min-w-0 flex-1 text-xs text-muted">{t("update.install.note")}</p>
        </div>
      )}
      {active && (
        <div>
          <div className="flex items-center gap-2 text-sm">
            <Loader2 size={14} className="animate-spin" />
            <span className="flex-1" data-testid="update-phase-text">{phaseText}</span>
            {amount && <span className="font-mono text-xs text-muted" data-testid="update-amount">{amount}</span>}
          </div>
          <ProgressBar label={t("update.install.progressLabel", { version })}
            value={install.phase === "downloading" && install.total !== null ? percent : install.phase === "restarting" ? 100 : null}
            valueText={amount ?? phaseText} />
          {install.phase === "installing" && <p className="mt-2 text-xs text-muted">{t("update.install.installingNote")}</p>}
          {install.phase === "restarting" && <p className="mt-2 text-xs text-muted">{t("update.install.restartingNote")}</p>}
        </div>
      )}
      {install.phase === "failed" && (
        <div role="alert" className="rounded-lg border border-red-500/30 bg-red-500/5 p-3" data-testid="update-install-failed">
          <div className="text-sm text-danger">{t("update.install.failed", { error: installErrorText(install.error) })}</div>
          {install.error.message && <div className="mt-1 font-mono text-xs text-muted" data-selectable>{install.error.message}</div>}
          <Button className="mt-3" onClick={start} data-update-primary data-testid="update-retry">{t("common.retry")}</Button>
        </div>
      )}
      <span className="sr-only" role="status">
        {install.phase === "downloading" ? t("update.install.downloading") : phaseText}
      </span>
      <ConfirmDialog open={confirming} onOpenChange={setConfirming} testId="update-confirm"
        icon={<RefreshCw size={18} className="mt-0.5 text-accent-text" />} title={t("update.confirm.title")}
        footer={(
          <>
            <AD.Cancel asChild><Button>{t("common.cancel")}</Button></AD.Cancel>
            <AD.Action asChild>
              <Button variant="solid" data-testid="update-confirm-action" onClick={() => { setConfirming(false); installUpdate(); }}>
                {t("update.confirm.action")}
              </Button>
            </AD.Action>
          </>
        )}>
        <p>{t("update.confirm.text", { version })}</p>
        <ul className="list-disc pl-5 text-muted">
          {terminals > 0 && <li>{t("update.confirm.terminals", { count: terminals })}</li>}
          {transfers > 0 && <li>{t("update.confirm.transfers", { count: transfers })}</li>}
        </ul>
      </ConfirmDialog>
    </div>
  );
}

function ProgressBar({ label, value, valueText }: { label: string; value: number | null; valueText: string }) {
  return (
    <div role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={value ?? undefined}
      aria-valuetext={valueText} className="mt-2 h-1.5 overflow-hidden rounded-full bg-hover" data-testid="update-progress">
      {value !== null ? (
        <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${value}%` }} />
      ) : (
        <div className="h-full w-1/3 rounded-full bg-accent motion-safe:animate-[tv-slide_1.4s_ease-in-out_infinite]" />
      )}
    </div>
  );
}

function PacmanHint({ version }: { version: string }) {
  const t = useT();
  const server = useStore(accountStore, (s) => s.view?.server ?? null);
  const command = pacmanCommand(server, version);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    navigator.clipboard.writeText(command).then(() => setCopied(true), () => showToast({ tone: "error", text: t("update.manual.copyFailed") }));
  };
  return (
    <div data-testid="update-pacman">
      <p className="flex items-start gap-2 text-sm"><TerminalIcon size={16} className="mt-0.5 shrink-0 text-muted" />{t("update.manual.pacmanText")}</p>
      <div className="mt-2 flex items-center gap-2 rounded-lg border border-line bg-page p-2" aria-label={t("update.manual.commandLabel")} role="group">
        <span aria-hidden="true" className="select-none font-mono text-xs text-muted">$</span>
        <code className="min-w-0 flex-1 break-all font-mono text-xs" data-selectable data-testid="update-pacman-command">{command}</code>
        <Button small onClick={copy} data-update-primary data-testid="update-pacman-copy">
          {copied ? <Check size={12} /> : <Copy size={12} />}
          {copied ? t("update.manual.copied") : t("update.manual.copy")}
        </Button>
        <span className="sr-only" role="status">{copied ? t("update.manual.copied") : ""}</span>
      </div>
      <p className="mt-2 text-xs text-muted">{t("update.manual.aur", { name: AUR_PACKAGE, command: `yay -S ${AUR_PACKAGE}` })}</p>
    </div>
  );
}

function PageHint({ version }: { version: string }) {
  const t = useT();
  const server = useStore(accountStore, (s) => s.view?.server ?? null);
  const open = () => {
    openExternal(downloadPageUrl(server)).catch((failure) => {
      const { detail } = describeError(failure);
      showToast(detail ? { tone: "error", text: t("update.linkFailed"), detail } : { tone: "error", text: t("update.linkFailed") });
    });
  };
  return (
    <div className="flex flex-wrap items-center gap-3" data-testid="update-page">
      <Button onClick={open} data-update-primary data-testid="update-open-page"><ExternalLink size={14} /> {t("update.manual.openPage")}</Button>
      <p className="min-w-0 flex-1 text-xs text-muted">{t("update.manual.pageText", { version })}</p>
    </div>
  );
}

function ReleaseNotes({ version, notes }: { version: string; notes: string }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const text = notesText(notes);
  if (!text) return null;
  return (
    <div className="mt-4">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-testid="update-notes-toggle"
        className="inline-flex items-center gap-1 text-sm font-medium text-accent-text hover:underline">
        <ChevronDown size={14} className={`transition-transform ${open ? "rotate-180" : ""}`} /> {t("update.notes")}
      </button>
      {open && (
        <pre tabIndex={0} aria-label={t("update.notesLabel", { version })} data-selectable data-testid="update-notes"
          className="mt-2 max-h-60 overflow-auto whitespace-pre-wrap rounded-lg border border-line bg-page p-3 font-sans text-xs">
          {text}
        </pre>
      )}
    </div>
  );
}
