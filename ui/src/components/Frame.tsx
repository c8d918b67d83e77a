import { Info, Monitor, Moon, Plus, Settings, Sun, X } from "lucide-react";
import { Fragment, Suspense, useEffect, useRef, useState, type KeyboardEvent, type ReactNode, type WheelEvent } from "react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { cycleTheme, themeStore } from "../lib/theme";
import { closeTerminal, showView, terminalLabels, workspaceStore, type TerminalTab, type View } from "../lib/workspace";
import { focusTerminal } from "../lib/terminal/focus";
import { hostsMetaStore } from "../lib/hostsMeta";
import { hostMeta } from "../lib/hostRules";
import { Tile } from "../views/hosts/HostsPage";
import { useOverlay } from "../lib/overlayHooks";
import { ToastStack } from "./Toasts";
import { UpdateIndicator } from "./UpdateIndicator";
import { ConnectionsView } from "../views/ConnectionsView";
import { SftpView } from "../views/SftpView";
import { HostPicker } from "./HostPicker";
import { TerminalTabMenu } from "./TerminalTabMenu";
import { OrvendaleMark } from "./OrvendaleMark";
import { accountStore } from "../lib/account";
import { preloadable } from "../lib/pages";
import { useDeferredTrigger } from "./deferredTrigger";
import { menuKit } from "./menuKit";

// What the first page does not show loads when it is first needed, or once the page is idle
// after its first paint: the settings page when it is opened. The terminal emulator, the
// largest of them, with the first terminal: it is asked for as soon as a connect starts, so it
// is there when the tab opens, and costs an idle window nothing before.
const TerminalStack = preloadable(() => import("../views/terminal/TerminalStack").then((m) => ({ default: m.TerminalStack })), { idle: false });
const SettingsPage = preloadable(() => import("../views/settings/SettingsPage").then((m) => ({ default: m.SettingsPage })));
// The dialogs likewise: the SSH prompts with the first prompt, the about dialog when first asked for.
const SshPrompts = preloadable(() => import("./SshPrompts").then((m) => ({ default: m.SshPrompts })));
const AboutDialog = preloadable(() => import("./AboutDialog").then((m) => ({ default: m.AboutDialog })));
// The sign-in dialog with the first sign-in, the service panel with the first sign-in.
const SignInDialog = preloadable(() => import("./SignInDialog").then((m) => ({ default: m.SignInDialog })));
const PlatformView = preloadable(() => import("../views/PlatformView").then((m) => ({ default: m.PlatformView })));

/** True from the first time `on` is true. */
function useLatch(on: boolean): boolean {
  const [latched, setLatched] = useState(on);
  if (on && !latched) setLatched(true);
  return latched || on;
}

interface TabEntry {
  id: string;
  label: string;
  testId: string;
  activate: () => void;
  terminal?: TerminalTab;
  icon?: ReactNode;
}

export function Frame() {
  const t = useT();
  const view = useStore(workspaceStore, (s) => s.view);
  const terminals = useStore(workspaceStore, (s) => s.terminals);
  const activeTerminal = useStore(workspaceStore, (s) => s.activeTerminal);
  const [aboutOpen, setAboutOpen] = useState(false);
  const aboutMounted = useLatch(aboutOpen);
  const promptsMounted = useLatch(useStore(workspaceStore, (s) => s.prompts.length > 0 || s.hostKeyChanged !== null));
  const settingsButton = useRef<HTMLButtonElement | null>(null);
  const connecting = useStore(workspaceStore, (s) => Object.values(s.sessions).some((x) => x.state === "connecting"));
  useEffect(() => {
    if (connecting) TerminalStack.preload().catch(() => {});
  }, [connecting]);
  const signedIn = useStore(accountStore, (s) => s.view?.signedIn === true);
  const signInMounted = useLatch(useStore(accountStore, (s) => s.login !== null || s.loginOutcome !== null));
  // The service panel exists only while signed in; signing out while it is current shows Connections.
  useEffect(() => {
    if (!signedIn && workspaceStore.get().view === "platform") showView("connections");
  }, [signedIn]);

  const labels = terminalLabels(terminals);
  const viewTabs: TabEntry[] = [
    { id: "connections", label: t("shell.connections"), testId: "tab-connections", activate: () => showView("connections") },
    { id: "sftp", label: t("shell.sftp"), testId: "tab-sftp", activate: () => showView("sftp") },
    ...(signedIn
      ? [{ id: "platform", label: t("app.platform"), testId: "tab-platform", activate: () => showView("platform"), icon: <OrvendaleMark size={14} /> }]
      : []),
  ];
  const VIEW_TABS = viewTabs.length;
  const tabs: TabEntry[] = [
    ...viewTabs,
    ...terminals.map((term) => ({
      id: `terminal:${term.key}`,
      label: labels.get(term.key) ?? term.alias,
      testId: `tab-terminal-${term.key}`,
      activate: () => {
        workspaceStore.set({ activeTerminal: term.key });
        showView("terminal");
      },
      terminal: term,
    })),
  ];
  const selected: string | null =
    view === "terminal" && activeTerminal !== null ? `terminal:${activeTerminal}`
      : view === "connections" || view === "sftp" || (view === "platform" && signedIn) ? view : null;
  const focusable = selected ?? "connections";

  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const onTabKey = (event: KeyboardEvent) => {
    const from = (event.target as HTMLElement).closest<HTMLElement>("[data-tab-id]");
    const index = tabs.findIndex((tab) => tab.id === from?.dataset.tabId);
    if (index < 0) return;
    let next = -1;
    if (event.key === "ArrowLeft") next = (index - 1 + tabs.length) % tabs.length;
    else if (event.key === "ArrowRight") next = (index + 1) % tabs.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = tabs.length - 1;
    if (next < 0) return;
    event.preventDefault();
    tabs[next].activate();
    tabRefs.current[next]?.focus();
  };

  // The strip scrolls sideways; a plain vertical wheel turn scrolls it sideways too.
  const stripRef = useRef<HTMLDivElement | null>(null);
  const onStripWheel = (event: WheelEvent) => {
    if (event.deltaX === 0 && event.deltaY !== 0 && stripRef.current) stripRef.current.scrollLeft += event.deltaY;
  };
  useEffect(() => {
    if (view !== "terminal" || activeTerminal === null) return;
    const index = tabs.findIndex((tab) => tab.id === `terminal:${activeTerminal}`);
    tabRefs.current[index]?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [view, activeTerminal]);

  return (
    <div className="flex h-full flex-col" data-testid="frame">
      <header className="flex h-11 shrink-0 items-center gap-2 border-b border-line bg-card px-2">
        <img src="/logo.png" alt={t("app.name")} title={t("app.name")} className="h-5 w-5 invert dark:invert-0" />
        {/* The view tabs keep their width; on a narrow window the terminal tabs scroll instead. */}
        <div role="tablist" aria-label={t("shell.tabs")} onKeyDown={onTabKey} className="flex min-w-0 items-center gap-0.5">
          {tabs.map((tab, i) => {
            const on = tab.id === selected;
            const button = (
              <button
                key={tab.id}
                ref={(el) => { tabRefs.current[i] = el; }}
                role="tab"
                type="button"
                data-tab-id={tab.id}
                data-testid={tab.testId}
                aria-selected={on}
                tabIndex={tab.id === focusable ? 0 : -1}
                onClick={tab.activate}
                className={`flex h-8 max-w-[14rem] shrink-0 items-center gap-1.5 truncate rounded-md px-3 text-sm ${on ? "bg-accent-soft font-medium text-accent-text" : "text-muted hover:bg-hover hover:text-fg"}`}
                title={tab.label}
              >
                {tab.icon}
                {tab.label}
              </button>
            );
            return i < VIEW_TABS ? <Fragment key={tab.id}>{button}</Fragment> : null;
          })}
          {terminals.length > 0 && (
            <>
              <div className="mx-1 h-5 w-px shrink-0 bg-line" />
              <div ref={stripRef} onWheel={onStripWheel} className="no-scrollbar flex min-w-0 items-center gap-0.5 overflow-x-auto">
                {tabs.slice(VIEW_TABS).map((tab, j) => {
                  const i = j + VIEW_TABS;
                  const on = tab.id === selected;
                  const key = tab.terminal!.key;
                  return (
                    <TerminalTabItem key={tab.id} tab={tab} on={on}>
                      <button ref={(el) => { tabRefs.current[i] = el; }} role="tab" type="button"
                        data-tab-id={tab.id} data-testid={tab.testId} aria-selected={on} tabIndex={tab.id === focusable ? 0 : -1}
                        onClick={() => {
                          tab.activate();
                          // A click on a terminal's tab, also the active one, hands the keyboard to the terminal.
                          requestAnimationFrame(() => focusTerminal(key));
                        }} title={tab.label}
                        className={`flex h-8 min-w-0 items-center gap-1.5 rounded-md pl-2 pr-1 text-sm ${on ? "font-medium" : ""}`}>
                        <TerminalTabTile alias={tab.terminal!.alias} />
                        <span className="max-w-[14rem] truncate">{tab.label}</span>
                      </button>
                    </TerminalTabItem>
                  );
                })}
              </div>
            </>
          )}
        </div>
        <HostPicker trigger={(props) => (
          <button type="button" aria-label={t("shell.newTerminal")} title={t("shell.newTerminal")} {...props}
            className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg">
            <Plus size={16} />
          </button>
        )} />
        <div className="flex-1" />
        <ThemeButton />
        <UpdateIndicator />
        <SettingsMenu active={view === "settings"} onAbout={() => setAboutOpen(true)} triggerRef={settingsButton} />
      </header>
      <main className="relative min-h-0 flex-1">
        <div hidden={view !== "connections"} className="h-full"><ConnectionsView /></div>
        <div hidden={view !== "sftp"} className="h-full"><SftpView /></div>
        {signedIn && (
          <div hidden={view !== "platform"} className="h-full">
            <Suspense fallback={null}><PlatformView active={view === "platform"} /></Suspense>
          </div>
        )}
        {view === "settings" && <Suspense fallback={null}><SettingsPage /></Suspense>}
        {terminals.length > 0 && <Suspense fallback={null}><TerminalStack /></Suspense>}
      </main>
      {promptsMounted && <Suspense fallback={null}><SshPrompts /></Suspense>}
      {aboutMounted && (
        <Suspense fallback={null}>
          <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} returnFocus={() => settingsButton.current} />
        </Suspense>
      )}
      {signInMounted && <Suspense fallback={null}><SignInDialog /></Suspense>}
      <ToastStack />
    </div>
  );
}

/** A terminal tab with its close button; a middle click anywhere on it closes it too. */
function TerminalTabItem({ tab, on, children }: { tab: TabEntry; on: boolean; children: React.ReactNode }) {
  const t = useT();
  const key = tab.terminal!.key;
  const middle = useRef(false);
  const label = t("shell.closeTerminal", { label: tab.label });
  return (
    <TerminalTabMenu tabKey={key}>
    <div data-testid={`tab-item-${key}`}
      onMouseDown={(e) => {
        middle.current = e.button === 1;
        if (middle.current) e.preventDefault();
      }}
      onMouseUp={(e) => {
        if (e.button === 1 && middle.current) {
          e.preventDefault();
          closeTerminal(key);
        }
        middle.current = false;
      }}
      className={`flex shrink-0 items-center rounded-md ${on ? "bg-accent-soft text-accent-text" : "text-muted hover:bg-hover hover:text-fg"}`}>
      {children}
      <button type="button" aria-label={label} title={label} tabIndex={on ? 0 : -1} data-testid={`tab-close-${key}`}
        onClick={() => closeTerminal(key)}
        className="mr-1 rounded p-0.5 opacity-70 hover:bg-hover hover:opacity-100">
        <X size={12} />
      </button>
    </div>
    </TerminalTabMenu>
  );
}

/** The host's OS mark in the host's colour, as its card shows it. */
function TerminalTabTile({ alias }: { alias: string }) {
  const host = useStore(workspaceStore, (s) => s.hosts?.hosts.find((h) => h.alias === alias));
  const doc = useStore(hostsMetaStore, (s) => s.doc);
  return <Tile host={host ?? { alias, hostname: alias }} meta={hostMeta(doc, alias)} size="xs" />;
}

function ThemeButton() {
  const t = useT();
  const preference = useStore(themeStore, (s) => s.preference);
  const Icon = preference === "dark" ? Moon : preference === "light" ? Sun : Monitor;
  const label = t("theme.current", { theme: t(`theme.${preference}`).toLocaleLowerCase() });
  return (
    <button type="button" onClick={cycleTheme} aria-label={label} title={label} data-testid="theme-button"
      data-theme-preference={preference} className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg">
      <Icon size={16} />
    </button>
  );
}

function SettingsMenu({ active, onAbout, triggerRef }: {
  active: boolean; onAbout: () => void; triggerRef: React.RefObject<HTMLButtonElement | null>;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  useOverlay(open);
  const deferred = useDeferredTrigger("menu", triggerRef);
  const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover";
  const look = {
    "aria-label": t("shell.menu.label"),
    title: t("shell.menu.label"),
    "data-testid": "settings-menu",
    className: `rounded-md p-1.5 ${active ? "bg-accent-soft text-accent-text" : "text-muted hover:bg-hover hover:text-fg"}`,
  };
  if (!deferred.live) return <button {...deferred.plain} {...look} ref={deferred.ref}><Settings size={16} /></button>;
  const { DM: Menu } = menuKit();
  return (
    <Menu.Root open={open} onOpenChange={setOpen}>
      <Menu.Trigger ref={deferred.ref} {...look}>
        <Settings size={16} />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={6} data-testid="settings-menu-content"
          className="z-50 min-w-[12rem] rounded-lg border border-line bg-card p-1 text-fg shadow-xl">
          <Menu.Item className={item} data-testid="menu-settings" onSelect={() => showView("settings" as View, null)}>
            <Settings size={14} /> {t("shell.menu.settings")}
          </Menu.Item>
          <Menu.Separator className="my-1 h-px bg-line" />
          <Menu.Item className={item} data-testid="menu-about" onSelect={onAbout}>
            <Info size={14} /> {t("shell.menu.about")}
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
