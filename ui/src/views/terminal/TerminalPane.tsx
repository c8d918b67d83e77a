import * as CM from "@radix-ui/react-context-menu";
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import "./terminal.css";
import { Check, ClipboardPaste, Copy, Palette, Settings } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { translate, useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { sshCommands } from "../../lib/commands/ssh";
import { hostsMetaStore } from "../../lib/hostsMeta";
import { hostMeta } from "../../lib/hostRules";
import { emulatorOptions, saveTerminalSettings, terminalSettingsStore } from "../../lib/terminal/settings";
import { TerminalFeed } from "../../lib/terminal/feed";
import { TerminalInput, TerminalResizer } from "../../lib/terminal/input";
import { terminalProbe } from "../../lib/terminal/probe";
import { registerTerminalFocus } from "../../lib/terminal/focus";
import { terminalKeyHandler } from "../../lib/terminal/keys";
import { openSettings, reconnectTerminal, registerTerminalWriter, sshErrorText, workspaceStore, type TerminalTab } from "../../lib/workspace";
import { showToast, toastError } from "../../lib/toasts";
import { useOverlay } from "../../lib/overlayHooks";
import { Button } from "../../components/ui";
import { openPanel, panelStore } from "../../lib/terminal/panel";
import { SidePanel } from "./SidePanel";
import { StatusBar } from "./StatusBar";

export type TermState = { state: "opening" } | { state: "open" } | { state: "closed"; code: number | null } | { state: "error"; error: unknown };

const nextFrame = (fn: () => void) => requestAnimationFrame(fn);

export function TerminalPane({ tab, active, shown }: { tab: TerminalTab; active: boolean; shown: boolean }) {
  const t = useT();
  const box = useRef<HTMLDivElement | null>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const feedRef = useRef<TerminalFeed | null>(null);
  const idRef = useRef<number | null>(null);
  const [state, setState] = useState<TermState>({ state: "opening" });
  const stateRef = useRef<TermState>(state);
  stateRef.current = state;
  const [generation, setGeneration] = useState(0);
  const [reconnecting, setReconnecting] = useState(false);
  const settings = useStore(terminalSettingsStore, (s) => s.settings);
  const hostTheme = useStore(hostsMetaStore, (s) => hostMeta(s.doc, tab.alias).terminalTheme);
  const options = emulatorOptions(settings, hostTheme);
  const panelOpen = useStore(panelStore, (s) => s.open);

  const fitNow = () => {
    const el = box.current;
    if (el && el.clientWidth > 0 && el.clientHeight > 0) {
      try { fitRef.current?.fit(); } catch { /* not laid out yet */ }
    }
  };

  // The emulator lives as long as the tab's view.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const term = new Terminal({ ...options, allowProposedApi: false });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.attachCustomKeyEventHandler(terminalKeyHandler(() => term.getSelection(), (text) => {
      navigator.clipboard.writeText(text).catch(() => showToast({ tone: "error", text: translate("terminal.menu.copyFailed") }));
    }));
    term.open(el);
    const unregisterFocus = registerTerminalFocus(tab.key, () => term.focus());
    termRef.current = term;
    fitRef.current = fit;
    const feed = new TerminalFeed(term);
    feedRef.current = feed;
    terminalProbe.set(tab.key, { term, feed, state: () => stateRef.current.state });
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = nextFrame(fitNow);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
      unregisterFocus();
      terminalProbe.delete(tab.key);
      termRef.current = null;
      fitRef.current = null;
      feedRef.current = null;
      term.dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The emulator names its input field in English only: it gets ours, in the language shown now.
  useEffect(() => {
    termRef.current?.textarea?.setAttribute("aria-label", t("terminal.inputLabel"));
  }, [t]);

  // Settings and the host's theme apply to the live emulator; a font change is measured again once loaded.
  const optionsKey = JSON.stringify(options);
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    term.options.theme = options.theme;
    term.options.fontFamily = options.fontFamily;
    term.options.fontSize = options.fontSize;
    term.options.lineHeight = options.lineHeight;
    term.options.cursorStyle = options.cursorStyle;
    term.options.cursorBlink = options.cursorBlink;
    term.options.scrollback = options.scrollback;
    const frame = nextFrame(fitNow);
    let live = true;
    document.fonts?.load(`${options.fontSize}px ${options.fontFamily}`).then(() => {
      if (!live || termRef.current !== term) return;
      term.options.fontFamily = "monospace";
      term.options.fontFamily = options.fontFamily;
      fitNow();
    }, () => {});
    return () => { live = false; cancelAnimationFrame(frame); };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [optionsKey]);

  // The remote terminal: opened again whenever the tab's session changes or a reconnect asks for it.
  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    let abandoned = false;
    let input: TerminalInput | null = null;
    idRef.current = null;
    setState({ state: "opening" });
    fitNow();
    const dataSub = term.onData((data) => {
      if (!abandoned) input?.write(data);
    });
    let resizer: TerminalResizer | null = null;
    const resizeSub = term.onResize(({ cols, rows }) => {
      if (!abandoned) resizer?.resize(cols, rows);
    });
    const call = sshCommands.terminalOpen(tab.sessionId, term.cols, term.rows, (message) => {
      if (abandoned) return;
      const feed = feedRef.current;
      if (message instanceof Uint8Array) {
        feed?.write(message, call.channel);
        return;
      }
      feed?.pass(call.channel);
      if (message && typeof message === "object" && message.type === "exit") {
        setState({ state: "closed", code: typeof message.code === "number" ? message.code : null });
      }
    });
    let openedId: number | null = null;
    call.result.then(
      (id) => {
        openedId = id;
        if (abandoned) {
          sshCommands.terminalClose(id).catch(() => {});
          return;
        }
        idRef.current = id;
        const own = new TerminalInput((text) => sshCommands.terminalWrite(id, text));
        input = own;
        resizer = new TerminalResizer((cols, rows) => sshCommands.terminalResize(id, cols, rows));
        setState((s) => (s.state === "opening" ? { state: "open" } : s));
        registerTerminalWriter(tab.key, (text) => own.write(text));
      },
      (error) => {
        if (!abandoned) setState({ state: "error", error });
        call.channel.close();
      },
    );
    return () => {
      abandoned = true;
      input?.close();
      dataSub.dispose();
      resizeSub.dispose();
      idRef.current = null;
      if (openedId !== null) sshCommands.terminalClose(openedId).catch(() => {});
      call.channel.close();
    };
  }, [tab.key, tab.sessionId, generation]);

  // The active tab gets a fit and the keyboard on the next frame.
  useEffect(() => {
    if (!active || !shown) return;
    const frame = nextFrame(() => { fitNow(); termRef.current?.focus(); });
    return () => cancelAnimationFrame(frame);
  }, [active, shown]);

  const tabRef = useRef(tab);
  tabRef.current = tab;

  const ended = state.state === "closed" || state.state === "error";
  // Drawn from the failure itself, in the language shown now.
  const endText = state.state === "error" ? sshErrorText(state.error).text
    : state.state === "closed" ? (state.code === null ? t("terminal.ended") : t("terminal.endedCode", { code: state.code })) : "";

  return (
    <div className={`absolute inset-0 ${active ? "flex" : "hidden"}`} hidden={!active}
      style={{ background: options.theme.background, color: options.theme.foreground, ["--term-bg" as string]: options.theme.background, ["--term-fg" as string]: options.theme.foreground }}
      data-testid={`terminal-${tab.key}`} data-state={state.state}>
      <div className="flex min-w-0 flex-1 flex-col">
        <TerminalMenu term={termRef} statusBar={settings.statusBar}>
          <div ref={box} className="min-h-0 flex-1 overflow-hidden px-2 pt-1" data-testid="terminal-screen" />
        </TerminalMenu>
        {ended && (
          <div className="relative z-10 flex items-center gap-3 border-t border-white/10 px-3 py-2 text-sm" data-testid="terminal-ended">
            <span role="status" className="min-w-0 flex-1 truncate" data-testid="terminal-ended-text">{endText}</span>
            <Button small variant="solid" disabled={reconnecting} onClick={() => { void reconnectWithLatest(); }} data-testid="terminal-reconnect">
              {t("terminal.reconnect")}
            </Button>
          </div>
        )}
        {settings.statusBar && <StatusBar tab={tab} state={state.state} active={active && shown} />}
      </div>
      {panelOpen && <SidePanel alias={tab.alias} onHide={() => nextFrame(() => termRef.current?.focus())} />}
    </div>
  );

  async function reconnectWithLatest() {
    setReconnecting(true);
    termRef.current?.write("\r\n");
    const before = tabRef.current.sessionId;
    try {
      await reconnectTerminal(tab.key);
      const after = workspaceStore.get().terminals.find((x) => x.key === tab.key)?.sessionId;
      if (after === before) setGeneration((g) => g + 1);
    } catch (error) {
      setState({ state: "error", error });
    } finally {
      setReconnecting(false);
    }
  }
}

function TerminalMenu({ term, statusBar, children }: { term: { current: Terminal | null }; statusBar: boolean; children: React.ReactNode }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [selection, setSelection] = useState("");
  useOverlay(open);
  const onContextMenu = (event: MouseEvent) => {
    const mode = term.current?.modes.mouseTrackingMode ?? "none";
    if (mode !== "none" && !event.shiftKey) event.preventDefault();
  };
  const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover";
  return (
    <CM.Root onOpenChange={(o) => {
      setOpen(o);
      if (o) setSelection(term.current?.getSelection() ?? "");
      else requestAnimationFrame(() => term.current?.focus());
    }}>
      <CM.Trigger asChild onContextMenu={onContextMenu}>{children}</CM.Trigger>
      <CM.Portal>
        <CM.Content data-testid="terminal-menu" className="z-50 min-w-[12rem] rounded-lg border border-line bg-card p-1 text-fg shadow-xl">
          <CM.Item className={item} disabled={selection === ""} data-testid="terminal-menu-copy"
            onSelect={() => { navigator.clipboard.writeText(selection).catch(() => showToast({ tone: "error", text: t("terminal.menu.copyFailed") })); }}>
            <Copy size={14} /> {t("terminal.menu.copy")}
          </CM.Item>
          <CM.Item className={item} data-testid="terminal-menu-paste"
            onSelect={() => {
              Promise.resolve().then(() => navigator.clipboard.readText()).then(
                (text) => { if (text) term.current?.paste(text); },
                () => showToast({ tone: "error", text: t("terminal.menu.pasteFailed") }),
              );
            }}>
            <ClipboardPaste size={14} /> {t("terminal.menu.paste")}
          </CM.Item>
          <CM.Separator className="my-1 h-px bg-line" />
          <CM.Item className={item} onSelect={() => openPanel("theme")} data-testid="terminal-menu-theme">
            <Palette size={14} /> {t("terminal.menu.themeAndFont")}
          </CM.Item>
          <CM.CheckboxItem className={item} checked={statusBar}
            onCheckedChange={(v) => { saveTerminalSettings({ statusBar: v === true }).catch(toastError); }}>
            <span className="w-3.5">{statusBar && <Check size={14} />}</span> {t("terminal.menu.statusBar")}
          </CM.CheckboxItem>
          <CM.Separator className="my-1 h-px bg-line" />
          <CM.Item className={item} onSelect={() => openSettings("terminal")}>
            <Settings size={14} /> {t("terminal.menu.settings")}
          </CM.Item>
        </CM.Content>
      </CM.Portal>
    </CM.Root>
  );
}
