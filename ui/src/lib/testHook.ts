import { invoke, toFailure } from "./ipc";
import { describeError } from "./errors";
import { toastError } from "./toasts";
import { openTerminal, typeIntoTerminal, workspaceStore } from "./workspace";
import { terminalProbe, terminalText } from "./terminal/probe";
import { emulatorOptions, terminalSettingsStore } from "./terminal/settings";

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

declare global {
  interface Window {
    __tvProbe?: TerminalProbeHook;
  }
}

export interface TerminalProbeHook {
  workspace(): unknown;
  openTerminal(alias: string): Promise<{ ok: boolean; value?: string; error?: unknown }>;
  terminalText(key: string, lines?: number): string | null;
  terminalSelection(key: string): string | null;
  type(key: string, text: string): boolean;
  terminalStats(key: string): { received: number; parsed: number; pending: number; state: string } | null;
  renderFromMemory(totalBytes: number, chunkBytes: number, window?: number): Promise<{ bytes: number; ms: number }>;
}

/** Read-only views of the workspace and the terminals for automation; a user's window never has them. */
export function installProbeHook(): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  window.__tvProbe = {
    workspace: () => {
      const s = workspaceStore.get();
      return { view: s.view, terminals: s.terminals, activeTerminal: s.activeTerminal, sessions: s.sessions, prompts: s.prompts.length, log: s.log.slice(-30) };
    },
    openTerminal: (alias) => openTerminal(alias).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    terminalText,
    terminalSelection: (key) => terminalProbe.get(key)?.term.getSelection() ?? null,
    type: (key, text) => typeIntoTerminal(key, text),
    terminalStats: (key) => {
      const entry = terminalProbe.get(key);
      return entry ? { received: entry.feed.received, parsed: entry.feed.parsed, pending: entry.feed.pending, state: entry.state() } : null;
    },
    // The same emulator with the same options, fed the same kind of bytes from memory under the
    // same flow control as the remote stream (at most `window` bytes unconfirmed, going on at
    // half of it): the rate the page itself can draw, to compare the remote stream against.
    renderFromMemory: async (totalBytes, chunkBytes, window = 1 << 20) => {
      const { Terminal } = await import("@xterm/xterm");
      const { FitAddon } = await import("@xterm/addon-fit");
      const { TerminalFeed } = await import("./terminal/feed");
      const host = document.createElement("div");
      const shown = document.querySelector<HTMLElement>("[data-testid=terminal-screen]");
      host.style.cssText = `position:fixed;left:0;top:0;width:${shown?.clientWidth || 1000}px;height:${shown?.clientHeight || 600}px;z-index:-1`;
      document.body.appendChild(host);
      const term = new Terminal(emulatorOptions(terminalSettingsStore.get().settings, null));
      const fit = new FitAddon();
      term.loadAddon(fit);
      term.open(host);
      fit.fit();
      const feed = new TerminalFeed(term);
      // The bytes the flood's remote terminal delivers: its line discipline ends each line in CR LF.
      // (A bare LF would leave the cursor where the line ended and draw every line wrapped.)
      const line = new TextEncoder().encode("The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz\r\n");
      const chunk = new Uint8Array(chunkBytes);
      for (let i = 0; i < chunkBytes; i++) chunk[i] = line[i % line.length];
      const sizes: number[] = [];
      let unconfirmed = 0;
      let wake: (() => void) | null = null;
      const source = {
        acknowledge(n: number) {
          for (; n > 0 && sizes.length; n--) unconfirmed -= sizes.shift()!;
          if (wake && unconfirmed <= window / 2) { const w = wake; wake = null; w(); }
        },
      };
      const start = performance.now();
      for (let sent = 0; sent < totalBytes; sent += chunkBytes) {
        if (unconfirmed >= window) await new Promise<void>((r) => { wake = r; });
        const n = Math.min(chunkBytes, totalBytes - sent);
        sizes.push(n);
        unconfirmed += n;
        feed.write(chunk.subarray(0, n), source);
      }
      await new Promise<void>((r) => term.write("", () => r()));
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      const ms = performance.now() - start;
      term.dispose();
      host.remove();
      return { bytes: totalBytes, ms };
    },
  };
}
