import { Check, Palette, Settings } from "lucide-react";
import { cloneElement, useState, type ReactElement, type Ref } from "react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { openPanel } from "../lib/terminal/panel";
import { saveTerminalSettings, terminalSettingsStore } from "../lib/terminal/settings";
import { toastError } from "../lib/toasts";
import { activateTerminal, openSettings } from "../lib/workspace";
import { useOverlay } from "../lib/overlayHooks";
import { useDeferredContextMenu } from "./deferredTrigger";
import { menuKit } from "./menuKit";

const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover";

/** The right-click menu of a terminal tab in the bar: appearance, the status bar, terminal settings. */
export function TerminalTabMenu({ tabKey, children }: { tabKey: string; children: ReactElement<{ ref?: Ref<HTMLElement> }> }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  useOverlay(open);
  const statusBar = useStore(terminalSettingsStore, (s) => s.settings.statusBar);
  const deferred = useDeferredContextMenu();
  const tab = cloneElement(children, { ref: deferred.ref, ...(deferred.onContextMenu && { onContextMenu: deferred.onContextMenu }) } as object);
  if (!deferred.live) return tab;
  const { CM } = menuKit();
  return (
    <CM.Root onOpenChange={setOpen}>
      <CM.Trigger asChild>{tab}</CM.Trigger>
      <CM.Portal>
        <CM.Content className="z-50 min-w-[12rem] rounded-lg border border-line bg-card p-1 text-fg shadow-xl" data-testid="terminal-tab-menu">
          <CM.Item className={item} onSelect={() => { activateTerminal(tabKey); openPanel("theme"); }} data-testid="terminal-tab-menu-theme">
            <Palette size={14} /> {t("terminal.menu.themeAndFont")}
          </CM.Item>
          <CM.CheckboxItem className={item} checked={statusBar} data-testid="terminal-tab-menu-status"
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
