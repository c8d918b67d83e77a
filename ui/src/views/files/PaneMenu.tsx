import * as CM from "@radix-ui/react-context-menu";
import {
  ClipboardPaste, Copy, Eye, EyeOff, ExternalLink, FolderInput, FolderOpen, FolderPlus, KeyRound, Pencil, RefreshCw, Scissors, Trash2,
  type LucideIcon,
} from "lucide-react";
import { useT } from "../../i18n/i18n";
import { platform } from "../../lib/platform";
import { useStore } from "../../lib/store";
import type { PaneIndex } from "../../lib/workspace";
import { ctrlHint, type PaneAction } from "../../lib/files/keys";
import type { Pane } from "../../lib/files/paneStore";
import { sourceLabel } from "../../lib/files/source";
import { clipboardStore, otherPane, paneEntry } from "../../lib/files/viewState";
import { workspaceStore } from "../../lib/workspace";

const item = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover";

function Item({ icon: Icon, label, hint, onSelect, disabled, danger, testId }: {
  icon: LucideIcon; label: string; hint?: string; onSelect: () => void; disabled?: boolean; danger?: boolean; testId: string;
}) {
  return (
    <CM.Item className={`${item} ${danger ? "text-danger" : ""}`} onSelect={onSelect} disabled={disabled} data-testid={testId}>
      <Icon size={14} className="shrink-0" />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {hint && <span className="ml-4 shrink-0 text-xs text-muted">{hint}</span>}
    </CM.Item>
  );
}

export function PaneMenu({ index, pane, perform }: { index: PaneIndex; pane: Pane; perform: (action: PaneAction) => void }) {
  const t = useT();
  const os = platform();
  const selection = useStore(pane.store, (s) => s.selection);
  const showHidden = useStore(pane.store, (s) => s.showHidden);
  const source = useStore(pane.store, (s) => s.source);
  const clip = useStore(clipboardStore, (s) => s.clip);
  // The other pane's label follows its slot, even before it registered.
  const otherSource = useStore(workspaceStore, (s) => s.panes[otherPane(index)]);
  const selected = selection.selected.size > 0 ? pane.selected() : [];
  const one = selected.length === 1 ? selected[0] : null;
  const target = sourceLabel(paneEntry(otherPane(index))?.source ?? otherSource);
  const local = !!pane.endpoint.trash;
  const revealKey = `platform.reveal.${os}`;

  return (
    <CM.Portal>
      <CM.Content className="z-50 w-64 rounded-lg border border-line bg-card p-1 text-fg shadow-xl" data-testid="pane-menu">
        {selected.length > 0 ? (
          <>
            {one && <Item icon={FolderOpen} label={t("files.panel.open")} hint="Enter" onSelect={() => pane.openEntry(one)} testId="menu-open" />}
            {one && pane.endpoint.reveal && (
              <Item icon={ExternalLink} label={t(revealKey)} onSelect={() => pane.reveal(one)} testId="menu-reveal" />
            )}
            <CM.Separator className="my-1 h-px bg-line" />
            <Item icon={Copy} label={t("files.panel.copyTo", { target })} hint="F5" onSelect={() => perform("copyToOther")} testId="menu-copy-to" />
            <Item icon={FolderInput} label={t("files.panel.moveTo", { target })} hint="F6" onSelect={() => perform("moveToOther")} testId="menu-move-to" />
            <Item icon={Copy} label={t("files.panel.copyClipboard")} hint={ctrlHint(os, "C")} onSelect={() => perform("copy")} testId="menu-copy" />
            <Item icon={Scissors} label={t("files.panel.cut")} hint={ctrlHint(os, "X")} onSelect={() => perform("cut")} testId="menu-cut" />
            {one && <Item icon={Pencil} label={t("files.panel.rename")} hint="F2" onSelect={() => perform("rename")} testId="menu-rename" />}
            {one && source.kind === "sftp" && one.kind !== "symlink" && (
              <Item icon={KeyRound} label={t("files.panel.permissions")} testId="menu-permissions"
                onSelect={() => pane.setDialog({ kind: "permissions", entry: one })} />
            )}
            <CM.Separator className="my-1 h-px bg-line" />
            {local && <Item icon={Trash2} label={t("files.panel.trash")} hint={os === "macos" ? "⌘⌫" : "Del"} onSelect={() => perform("trash")} testId="menu-trash" />}
            <Item icon={Trash2} danger label={t("files.panel.deleteForever")} hint={local ? undefined : "Del"}
              onSelect={() => perform("deletePermanently")} testId="menu-delete" />
          </>
        ) : (
          <>
            <Item icon={ClipboardPaste} label={t("files.panel.paste")} hint={ctrlHint(os, "V")} disabled={!clip}
              onSelect={() => perform("paste")} testId="menu-paste" />
            <Item icon={FolderPlus} label={t("files.panel.newFolder")} hint="F7" onSelect={() => perform("newFolder")} testId="menu-new-folder" />
            <CM.Separator className="my-1 h-px bg-line" />
            <Item icon={RefreshCw} label={t("files.panel.refresh")} hint={ctrlHint(os, "R")} onSelect={() => perform("refresh")} testId="menu-refresh" />
            <Item icon={showHidden ? EyeOff : Eye} label={t(showHidden ? "files.panel.hideHidden" : "files.panel.showHidden")}
              onSelect={() => perform("toggleHidden")} testId="menu-hidden" />
          </>
        )}
      </CM.Content>
    </CM.Portal>
  );
}
