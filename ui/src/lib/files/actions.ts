// The pane actions that the keyboard map, the context menu and the command bar run.
import { translate } from "../../i18n/i18n";
import type { PaneIndex } from "../workspace";
import type { PaneAction } from "./keys";
import type { Pane } from "./paneStore";
import { startTransfer } from "./transfers";
import { clipboardStore, otherPane, paneEntry, setClipboard } from "./viewState";

export function copyOrMoveToOther(index: PaneIndex, pane: Pane, mode: "copy" | "move"): void {
  const entries = pane.selected();
  if (entries.length === 0) return;
  const other = paneEntry(otherPane(index));
  if (!other || other.path === null) {
    pane.setMessage({ text: translate("files.panel.noOtherFolder"), detail: "" });
    return;
  }
  void startTransfer({ from: pane.get().source, to: other.source, sources: entries.map((e) => e.path), destDir: other.path, mode });
}

/** Pastes the clipboard into the pane's folder; a cut is emptied at once, a copy stays for later pastes. */
export function paste(pane: Pane): void {
  const clip = clipboardStore.get().clip;
  const destDir = pane.get().listing?.path ?? null;
  if (!clip || destDir === null) return;
  if (clip.mode === "cut") setClipboard(null);
  void startTransfer({ from: clip.from, to: pane.get().source, sources: clip.paths, destDir, mode: clip.mode === "cut" ? "move" : "copy" })
    .then((created) => {
      if (created) void pane.reload(created);
    });
}

export function runPaneAction(index: PaneIndex, pane: Pane, action: PaneAction, shift = false): void {
  const s = pane.get();
  const selected = pane.selected();
  const one = selected.length === 1 ? selected[0] : null;
  switch (action) {
    case "open":
      if (one) pane.openEntry(one);
      break;
    case "up":
      pane.up();
      break;
    case "back":
      pane.back();
      break;
    case "forward":
      pane.forward();
      break;
    case "rename":
      if (one) pane.setDialog({ kind: "rename", entry: one });
      break;
    case "trash":
      void pane.trash();
      break;
    case "deletePermanently":
      if (selected.length > 0) pane.setDialog({ kind: "delete", entries: selected });
      break;
    case "selectAll":
      pane.selectAll();
      break;
    case "copy":
    case "cut":
      if (selected.length > 0) setClipboard({ mode: action, from: s.source, paths: selected.map((e) => e.path) });
      break;
    case "paste":
      paste(pane);
      break;
    case "copyToOther":
      copyOrMoveToOther(index, pane, "copy");
      break;
    case "moveToOther":
      copyOrMoveToOther(index, pane, "move");
      break;
    case "switchPane":
      paneEntry(otherPane(index))?.focus();
      break;
    case "newFolder":
      if (s.listing) pane.setDialog({ kind: "newFolder" });
      break;
    case "refresh":
      pane.refresh();
      break;
    case "toggleHidden":
      pane.toggleHidden();
      break;
    case "editPath":
      if (s.listing) pane.setEditingPath(true);
      break;
    case "clearSelection":
      pane.clearSelection();
      break;
    case "cursorUp":
      pane.moveCursor("up", shift);
      break;
    case "cursorDown":
      pane.moveCursor("down", shift);
      break;
    case "cursorHome":
      pane.moveCursor("home", shift);
      break;
    case "cursorEnd":
      pane.moveCursor("end", shift);
      break;
  }
}
