import * as DM from "@radix-ui/react-dropdown-menu";
import { Check, Palette, PanelRight } from "lucide-react";
import { useState } from "react";
import { useT } from "../../i18n/i18n";
import { updateHostMeta } from "../../lib/hostsMeta";
import { openPanel } from "../../lib/terminal/panel";
import { effectiveTheme, THEMES, themeById, type TerminalTheme } from "../../lib/terminal/themes";
import { toastError } from "../../lib/toasts";
import { useOverlay } from "../../lib/overlayHooks";

export function Swatch({ theme }: { theme: TerminalTheme }) {
  return (
    <span className="inline-flex h-4 w-6 shrink-0 items-center gap-0.5 rounded-sm border border-black/10 px-0.5" style={{ background: theme.background }} aria-hidden>
      <span className="h-2 w-1 rounded-[1px]" style={{ background: theme.green }} />
      <span className="h-2 w-1 rounded-[1px]" style={{ background: theme.blue }} />
      <span className="h-2 w-1 rounded-[1px]" style={{ background: theme.foreground }} />
    </span>
  );
}

/** A host's own theme, saved when it differs from the one it has (null: back to the default). */
export function saveHostTheme(alias: string, own: string | null, next: string | null): Promise<void> {
  if (next === own) return Promise.resolve();
  return updateHostMeta(alias, { terminalTheme: next }).then(() => undefined, (e) => { toastError(e); });
}

const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1 text-xs outline-none data-[highlighted]:bg-hover";

/** The status bar's theme menu, opening upwards. */
export function ThemeMenu({ alias, own, defaultId, narrow }: { alias: string; own: string | null; defaultId: string; narrow: boolean }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  useOverlay(open);
  const effective = effectiveTheme(own, defaultId);
  const def = effectiveTheme(null, defaultId);
  const value = own !== null && themeById(own) ? own : own === null ? "" : own;
  const group = (dark: boolean) => THEMES.filter((th) => th.dark === dark).map((th) => (
    <DM.RadioItem key={th.id} value={th.id} className={item} data-testid={`status-theme-${th.id}`}>
      <Swatch theme={th} /><span className="flex-1 truncate">{th.name}</span>{value === th.id && <Check size={12} />}
    </DM.RadioItem>
  ));
  return (
    <DM.Root open={open} onOpenChange={setOpen}>
      <DM.Trigger className="flex min-w-0 items-center gap-1 rounded px-1.5 py-0.5 hover:bg-white/10" data-testid="status-theme"
        title={t("terminal.statusBar.theme.label", { name: effective.name })} aria-label={t("terminal.statusBar.theme.label", { name: effective.name })}>
        <Palette size={12} style={{ color: effective.magenta }} />
        {!narrow && <span className="truncate">{effective.name}</span>}
      </DM.Trigger>
      <DM.Portal>
        <DM.Content side="top" align="end" sideOffset={6} className="z-50 max-h-[70vh] min-w-[14rem] overflow-y-auto rounded-lg border border-line bg-card p-1 text-fg shadow-xl">
          <DM.Label className="px-2 py-1 text-[11px] font-semibold text-muted">{t("terminal.panel.themeOf", { alias })}</DM.Label>
          <DM.RadioGroup value={value} onValueChange={(v) => { void saveHostTheme(alias, own, v === "" ? null : v); }}>
            <DM.RadioItem value="" className={item} data-testid="status-theme-default">
              <Swatch theme={def} /><span className="flex-1 truncate">{t("terminal.statusBar.theme.byDefault", { name: def.name })}</span>
              {own === null && <Check size={12} />}
            </DM.RadioItem>
            <DM.Label className="px-2 pt-2 text-[10px] font-semibold uppercase text-muted">{t("terminal.panel.dark")}</DM.Label>
            {group(true)}
            <DM.Label className="px-2 pt-2 text-[10px] font-semibold uppercase text-muted">{t("terminal.panel.light")}</DM.Label>
            {group(false)}
          </DM.RadioGroup>
          <DM.Separator className="my-1 h-px bg-line" />
          <DM.Item className={item} onSelect={() => openPanel("theme")}><PanelRight size={12} />{t("terminal.statusBar.theme.openPanel")}</DM.Item>
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}
