import { createStore } from "./store";
import { openSettings } from "./workspace";

// The update store the update views read. The checker and the updates card fill it;
// the frame's indicator only reads the available version and the install phase.

export interface ReleaseInfo {
  version: string;
  name: string;
  notes: string;
  publishedAt: string | null;
}

export interface UpdateInfo {
  latest: ReleaseInfo | null;
  available: boolean;
  [more: string]: unknown;
}

export type InstallPhase =
  | { phase: "idle" }
  | { phase: "downloading"; downloaded: number; total: number | null }
  | { phase: "installing" }
  | { phase: "restarting" }
  | { phase: "failed"; error: { kind: string; message: string } };

export interface UpdateStoreState {
  status: "idle" | "checking" | "available" | "upToDate" | "noRelease" | "error";
  check: UpdateInfo | null;
  error: { kind: string; message: string } | null;
  lastCheckedAt: number | null;
  reveal: number;
  install: InstallPhase;
}

export const updateStore = createStore<UpdateStoreState>({
  status: "idle",
  check: null,
  error: null,
  lastCheckedAt: null,
  reveal: 0,
  install: { phase: "idle" },
});

export function availableUpdate(state: UpdateStoreState): ReleaseInfo | null {
  return state.check?.available && state.check.latest ? state.check.latest : null;
}

export function installActive(install: InstallPhase): boolean {
  return install.phase === "downloading" || install.phase === "installing" || install.phase === "restarting";
}

/** Whole percent of a download with a known total, within 0 to 100; null when the total is unknown. */
export function downloadPercent(install: InstallPhase): number | null {
  if (install.phase !== "downloading" || !install.total || install.total <= 0) return null;
  return Math.min(100, Math.max(0, Math.floor((install.downloaded * 100) / install.total)));
}

/** Opens the settings at the about section and asks the updates card to show itself. */
export function revealUpdates(): void {
  openSettings("about");
  updateStore.set((s) => ({ reveal: s.reveal + 1 }));
}
