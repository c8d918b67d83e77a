import { createStore } from "./store";
import { openSettings } from "./workspace";
import { runMode } from "./ipc";
import { onAccountChange } from "./account";
import { updateCommands, type ReleaseInfo, type UpdateInfo } from "./commands/update";
import { hasKey, translate } from "../i18n/i18n";

export type { ReleaseInfo, UpdateInfo } from "./commands/update";

// The update store the update views read. The checker and the updates card fill it; the
// frame's indicator only reads the available version and the install phase.

export interface UpdateError {
  kind: string;
  message: string;
}

export type InstallPhase =
  | { phase: "idle" }
  | { phase: "downloading"; downloaded: number; total: number | null }
  | { phase: "installing" }
  | { phase: "restarting" }
  | { phase: "failed"; error: UpdateError };

export type UpdateStatus = "idle" | "checking" | "available" | "upToDate" | "noRelease" | "error";

export interface UpdateStoreState {
  status: UpdateStatus;
  check: UpdateInfo | null;
  error: UpdateError | null;
  lastCheckedAt: number | null;
  reveal: number;
  install: InstallPhase;
}

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;
export const REVEAL_HIGHLIGHT_MS = 1_600;
export const COPIED_FEEDBACK_MS = 1_600;
export const CLOCK_TICK_MS = 60_000;

export const PACMAN_PACKAGE = "tessivar-linux-x64.pkg.tar.zst";
export const AUR_PACKAGE = "tessivar-bin";
export const DEFAULT_SERVER = "https://orvendale.com";
const VERSION_PATTERN = /^[A-Za-z0-9.+-]{1,64}$/;

const INITIAL: UpdateStoreState = {
  status: "idle",
  check: null,
  error: null,
  lastCheckedAt: null,
  reveal: 0,
  install: { phase: "idle" },
};

export const updateStore = createStore<UpdateStoreState>({ ...INITIAL });

// ---- derived values ----

export function outcome(info: UpdateInfo): "noRelease" | "available" | "upToDate" {
  if (info.latest === null) return "noRelease";
  return info.available ? "available" : "upToDate";
}

export function availableUpdate(state: UpdateStoreState): ReleaseInfo | null {
  return state.check?.available && state.check.latest ? state.check.latest : null;
}

/** The status the badge and icon show: while a check runs, what was known before it. */
export function shownStatus(state: UpdateStoreState): UpdateStatus {
  if (state.status !== "checking") return state.status;
  if (state.error) return "error";
  return state.check ? outcome(state.check) : "idle";
}

export type UpdateWay = "auto" | "pacman" | "page";
export function updateWay(check: UpdateInfo | null): UpdateWay {
  if (!check || check.installKind === "auto") return "auto";
  return check.manualReason === "pacman" ? "pacman" : "page";
}

export function installActive(install: InstallPhase): boolean {
  return install.phase === "downloading" || install.phase === "installing" || install.phase === "restarting";
}

/** Whole percent of a download with a known total, within 0 to 100; null when the total is unknown. */
export function downloadPercent(install: InstallPhase): number | null {
  if (install.phase !== "downloading" || install.total === null || !(install.total > 0)) return null;
  return Math.min(100, Math.max(0, Math.floor((install.downloaded * 100) / install.total)));
}

export function normaliseError(error: unknown): UpdateError {
  if (error !== null && typeof error === "object" && "kind" in error) {
    const record = error as { kind: unknown; message?: unknown };
    return { kind: String(record.kind), message: typeof record.message === "string" ? record.message : "" };
  }
  return { kind: "other", message: error instanceof Error ? error.message : String(error) };
}

function commonErrorText(kind: string): string {
  const key = `errors.kinds.${kind}`;
  return hasKey(key) ? translate(key) : translate("errors.fallback");
}

// A check refuses only one thing as not supported: a server address that is not https.
const CHECK_KINDS = ["network", "timeout", "serviceUnavailable", "http", "notSupported", "other"];
const INSTALL_KINDS = ["network", "timeout", "serviceUnavailable", "http", "updateSignature", "updateFailed",
  "notSupported", "cancelled", "busy", "other"];

export function checkErrorText(error: UpdateError): string {
  return CHECK_KINDS.includes(error.kind) ? translate(`update.errors.${error.kind}`) : commonErrorText(error.kind);
}

export function installErrorText(error: UpdateError): string {
  return INSTALL_KINDS.includes(error.kind) ? translate(`update.installErrors.${error.kind}`) : commonErrorText(error.kind);
}

function parseServer(server: string | null): URL | null {
  if (!server) return null;
  try {
    const url = new URL(server);
    return url.protocol === "https:" || url.protocol === "http:" ? url : null;
  } catch {
    return null;
  }
}

/** A host that a shell command may carry as it stands: a plain name or a bracketed IPv6 literal. */
function plainHost(url: URL): boolean {
  return /^[A-Za-z0-9.-]+$/.test(url.hostname) || /^\[[0-9A-Fa-f:.]+\]$/.test(url.hostname);
}

/**
 * What a pacman-owned copy runs to update: the download (when the server's address is plain)
 * and the install. No server known means the service's default address.
 */
export function pacmanCommand(server: string | null, version: string): string {
  const install = `sudo pacman -U ${PACMAN_PACKAGE}`;
  const url = parseServer(server ?? DEFAULT_SERVER);
  if (!url || !plainHost(url) || !VERSION_PATTERN.test(version)) return install;
  return `curl -fLO '${url.origin}/downloads/desktop/${version}/${PACMAN_PACKAGE}' && ${install}`;
}

export function downloadPageUrl(server: string | null): string {
  const url = parseServer(server) ?? new URL(DEFAULT_SERVER);
  return `${url.origin}/desktop#download`;
}

// ---- checks ----

interface CheckRun {
  manual: boolean;
  generation: number;
  promise: Promise<void>;
}

let inFlight: CheckRun | null = null;
let generation = 0;

/** Runs one check; a request while one runs joins it (a manual one marks it manual). */
export function checkForUpdates(manual: boolean): Promise<void> {
  if (inFlight) {
    if (manual) inFlight.manual = true;
    return inFlight.promise;
  }
  if (!manual && installActive(updateStore.get().install)) return Promise.resolve();
  updateStore.set({ status: "checking" });
  const run: CheckRun = { manual, generation, promise: Promise.resolve() };
  inFlight = run;
  run.promise = updateCommands.check().then(
    (info) => {
      if (run.generation !== generation) return;
      updateStore.set((s) => ({
        status: outcome(info),
        check: info,
        error: null,
        lastCheckedAt: info.checkedAt,
        install: s.install.phase === "failed" ? { phase: "idle" } : s.install,
      }));
    },
    (failure) => {
      if (run.generation !== generation) return;
      const error = normaliseError(failure);
      const s = updateStore.get();
      if (!run.manual && s.error === null && s.check?.available && s.check.latest) {
        // A background failure does not hide an update already known.
        updateStore.set({ status: "available" });
      } else {
        updateStore.set({ status: "error", error, lastCheckedAt: Date.now() });
      }
    },
  ).finally(() => {
    if (inFlight === run) inFlight = null;
  });
  return run.promise;
}

// ---- the checker ----

let users = 0;
let firstTimer: ReturnType<typeof setTimeout> | null = null;
let everyTimer: ReturnType<typeof setInterval> | null = null;
let firstFired = false;

/** Checks 5 s after the first start and every 6 hours; the returned operation stops it. */
export function startUpdateChecker(): () => void {
  if (runMode() === "plain") return () => {};
  users++;
  if (users === 1) {
    firstFired = false;
    firstTimer = setTimeout(() => {
      firstTimer = null;
      firstFired = true;
      void checkForUpdates(false);
      everyTimer = setInterval(() => void checkForUpdates(false), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    users--;
    if (users > 0) return;
    if (firstTimer) clearTimeout(firstTimer);
    if (everyTimer) clearInterval(everyTimer);
    firstTimer = everyTimer = null;
  };
}

// ---- server changes ----

let knownServer: string | null = null;
onAccountChange((snapshot) => {
  if (knownServer === null) {
    knownServer = snapshot.server;
    return;
  }
  if (snapshot.server === knownServer) return;
  knownServer = snapshot.server;
  generation++;
  inFlight = null;
  updateStore.set((s) => ({
    status: "idle",
    check: null,
    error: null,
    lastCheckedAt: null,
    install: installActive(s.install) ? s.install : { phase: "idle" },
  }));
  if (users > 0 && firstFired) void checkForUpdates(false);
});

// ---- installing ----

let installRunning = false;

/** Installs the available update; progress moves the install phase. */
export function installUpdate(): void {
  if (installRunning) return;
  const state = updateStore.get();
  if (installActive(state.install) || !availableUpdate(state)) return;
  installRunning = true;
  updateStore.set({ install: { phase: "downloading", downloaded: 0, total: null } });
  updateCommands
    .install((message) => {
      const phase = updateStore.get().install;
      if (phase.phase !== "downloading" && phase.phase !== "installing") return;
      if (message.stage === "installing") {
        if (phase.phase !== "installing") updateStore.set({ install: { phase: "installing" } });
        return;
      }
      if (phase.phase === "installing") return;
      const downloaded = Number(message.downloaded);
      updateStore.set({
        install: {
          phase: "downloading",
          downloaded: Number.isFinite(downloaded) ? Math.max(0, downloaded) : 0,
          total: typeof message.total === "number" && message.total > 0 ? message.total : null,
        },
      });
    })
    .then(
      () => updateStore.set({ install: { phase: "restarting" } }),
      (failure) => updateStore.set({ install: { phase: "failed", error: normaliseError(failure) } }),
    )
    .finally(() => {
      installRunning = false;
    });
}

/** Opens the settings at the about section and asks the updates card to show itself. */
export function revealUpdates(): void {
  openSettings("about");
  updateStore.set((s) => ({ reveal: s.reveal + 1 }));
}
