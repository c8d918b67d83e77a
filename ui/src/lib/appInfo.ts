import { createStore } from "./store";
import { runMode } from "./ipc";
import { appCommands, type AppInfo } from "./commands/app";

export interface AppInfoState {
  info: AppInfo | null;
  failed: boolean;
  unavailable: boolean;
}

export const appInfoStore = createStore<AppInfoState>({ info: null, failed: false, unavailable: false });
let started = false;

/** Loads the application information once for the life of the page; never retried. */
export function loadAppInfo(): void {
  if (started) return;
  started = true;
  if (runMode() === "plain") {
    appInfoStore.set({ unavailable: true });
    return;
  }
  appCommands.getAppInfo().then(
    (info) => appInfoStore.set({ info }),
    () => appInfoStore.set({ failed: true }),
  );
}

const OS_NAMES: Record<string, string> = { windows: "Windows", macos: "macOS", linux: "Linux" };
const ARCH_NAMES: Record<string, string> = { x86_64: "x64", aarch64: "arm64", x86: "x86", arm: "arm" };

export function systemText(info: Pick<AppInfo, "os" | "arch">): string {
  return `${OS_NAMES[info.os] ?? info.os} · ${ARCH_NAMES[info.arch] ?? info.arch}`;
}

export function isCommitShown(commit: string): boolean {
  return /^[0-9a-fA-F]{7,64}$/.test(commit);
}

/** A YYYY-MM-DD date of a day that exists, as the Date of noon UTC; anything else gives null. */
export function parseBuildDate(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d, 12));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d ? date : null;
}
