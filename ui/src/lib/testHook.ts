import { invoke, toFailure } from "./ipc";
import { describeError } from "./errors";
import { toastError } from "./toasts";

declare global {
  interface Window {
    __tvTest?: TestHook;
  }
}

export interface TestHook {
  /** Calls a command through the page's command layer; a failure also shows its error toast. */
  call(cmd: string, args?: Record<string, unknown>): Promise<
    { ok: true; value: unknown } | { ok: false; error: unknown; text: string; detail: string }
  >;
}

/** Only a page under automation (WebDriver) gets the hook; a user's window never has it. */
export function installTestHook(): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  window.__tvTest = {
    async call(cmd, args = {}) {
      try {
        return { ok: true, value: await invoke(cmd, args) };
      } catch (error) {
        const failure = toFailure(error);
        toastError(failure);
        return { ok: false, error: failure, ...describeError(failure) };
      }
    },
  };
}
