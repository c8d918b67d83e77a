import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { workspaceStore } from "../../lib/workspace";
import type { PaneAction } from "../../lib/files/keys";
import { paneEntry } from "../../lib/files/viewState";

const KEYS: { cap: string; label: string; action: PaneAction }[] = [
  { cap: "F5", label: "files.section.keys.copy", action: "copyToOther" },
  { cap: "F6", label: "files.section.keys.move", action: "moveToOther" },
  { cap: "F7", label: "files.section.keys.folder", action: "newFolder" },
  { cap: "F8", label: "files.section.keys.delete", action: "trash" },
  { cap: "Tab", label: "files.section.keys.switchPane", action: "switchPane" },
];

export function CommandBar() {
  const t = useT();
  const active = useStore(workspaceStore, (s) => s.activePane);
  return (
    <nav aria-label={t("files.section.commands")} className="flex h-9 shrink-0 items-center gap-1 border-t border-line bg-card px-2">
      {KEYS.map((k) => (
        <button key={k.cap} type="button" data-testid={`bar-${k.cap}`}
          // Keep the pane's list focused and its pane active; the action then focuses it.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => paneEntry(active)?.perform(k.action)}
          className="flex items-center gap-1.5 rounded-md px-2 py-1 text-xs hover:bg-hover">
          <kbd className="rounded border border-line bg-page px-1 font-mono text-[10px] text-muted">{k.cap}</kbd>
          {t(k.label)}
        </button>
      ))}
      <span className="ml-auto truncate text-xs text-muted">{t("files.section.dragHint")}</span>
    </nav>
  );
}
