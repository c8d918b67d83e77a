import * as CM from "@radix-ui/react-context-menu";
import { ArrowDown, ArrowUp, File, FileSymlink, Folder, FolderSymlink } from "lucide-react";
import { memo, useEffect, useId, useLayoutEffect, useState, type KeyboardEvent, type MouseEvent } from "react";
import { languageStore, useT, type Lang } from "../../i18n/i18n";
import type { DirEntry } from "../../lib/commands/files";
import { useOverlay } from "../../lib/overlayHooks";
import { platform } from "../../lib/platform";
import { useStore } from "../../lib/store";
import type { PaneIndex } from "../../lib/workspace";
import { paneKey, type PaneAction } from "../../lib/files/keys";
import { formatMode, formatModified, formatSize, isFolderLike, showsPermissions, type SortKey } from "../../lib/files/listing";
import type { Pane } from "../../lib/files/paneStore";
import { prepareDrag, takeSuppressedClick } from "../../lib/files/drag";
import { clipboardStore, dragStore } from "../../lib/files/viewState";
import { sourceKey } from "../../lib/files/source";
import { PaneMenu } from "./PaneMenu";

export const ROW_PX = 28;
const HEADER_PX = 28;
const OVERSCAN = 12;
const STEP_PX = 4 * ROW_PX;

/** Key presses from fields, selects, editable content, dialogs and menus are not the list's. */
function fromOutside(event: KeyboardEvent): boolean {
  const el = event.target as HTMLElement;
  if (el !== event.currentTarget) return true;
  return !!el.closest("input, textarea, select, [contenteditable=''], [contenteditable='true'], [role=dialog], [role=alertdialog], [role=menu]");
}

export function FileList({ index, pane, perform, listRef }: {
  index: PaneIndex; pane: Pane; perform: (action: PaneAction, shift?: boolean) => void;
  listRef: React.RefObject<HTMLDivElement | null>;
}) {
  const t = useT();
  // Rows are drawn again only when their props change: the language is one of them, so that
  // every size and date follows a language switch at once.
  const lang = useStore(languageStore, (s) => s.locale);
  const gridId = useId();
  const listing = useStore(pane.store, (s) => s.listing);
  const shown = useStore(pane.store, (s) => s.shown);
  const selection = useStore(pane.store, (s) => s.selection);
  const sort = useStore(pane.store, (s) => s.sort);
  const source = useStore(pane.store, (s) => s.source);
  const clip = useStore(clipboardStore, (s) => s.clip);
  const drag = useStore(dragStore, (s) => s.drag);
  const [menuOpen, setMenuOpen] = useState(false);
  useOverlay(menuOpen);
  const [view, setView] = useState({ top: 0, height: 600 });
  const os = platform();

  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [listRef]);

  // Another folder starts at its top; a reload of the same folder keeps the place.
  const folder = listing?.path ?? null;
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    el.scrollTop = 0;
    setView({ top: 0, height: el.clientHeight });
  }, [folder, listRef]);

  const cursorIndex = selection.cursor === null ? -1 : shown.findIndex((e) => e.path === selection.cursor);
  // The cursor row comes into view at the nearest edge whenever the cursor moves.
  useEffect(() => {
    const el = listRef.current;
    if (!el || cursorIndex < 0) return;
    const top = cursorIndex * ROW_PX;
    const room = el.clientHeight - HEADER_PX;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_PX > el.scrollTop + room) el.scrollTop = top + ROW_PX - room;
  }, [selection.cursor, cursorIndex, listRef]);

  const withPermissions = showsPermissions(listing?.entries ?? [], source.kind === "sftp", os === "windows");
  const columns = withPermissions ? "minmax(0,1fr) 5.5rem 9.5rem 6rem" : "minmax(0,1fr) 5.5rem 9.5rem";
  const first = Math.max(0, Math.floor(view.top / ROW_PX) - OVERSCAN);
  const last = Math.min(shown.length, Math.ceil((view.top + view.height) / ROW_PX) + OVERSCAN);

  const key = sourceKey(source);
  const cut = clip?.mode === "cut" && sourceKey(clip.from) === key ? new Set(clip.paths) : null;
  const dragged = drag?.kind === "internal" && drag.from === index ? new Set(drag.paths) : null;
  const dropFolder = drag?.target?.pane === index ? drag.target.folder : null;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (fromOutside(event)) return;
    const result = paneKey(event, os);
    if (!result) return;
    event.preventDefault();
    if ("typeAhead" in result) pane.typeAheadKey(result.typeAhead);
    else perform(result.action, result.shift);
  };

  const onBackgroundDown = (event: MouseEvent<HTMLDivElement>) => {
    if ((event.target as HTMLElement).closest("[data-row]")) return;
    if ((event.target as HTMLElement).closest("[data-list-header]")) return;
    if (event.button === 0 || event.button === 2) pane.clearSelection();
  };

  const sortHeader = (sortKey: SortKey, label: string, align = "") => {
    const on = sort.key === sortKey;
    return (
      <button type="button" role="columnheader" data-testid={`sort-${sortKey}`}
        aria-sort={on ? (sort.dir === "asc" ? "ascending" : "descending") : "none"}
        onClick={() => pane.setSort(sortKey)}
        className={`flex min-w-0 items-center gap-1 truncate px-2 hover:text-fg ${align}`}>
        {label}
        {on && (sort.dir === "asc" ? <ArrowUp size={12} /> : <ArrowDown size={12} />)}
      </button>
    );
  };

  const empty = listing === null ? t("common.loading")
    : listing.entries.length === 0 ? t("files.panel.empty")
      : shown.length === 0 ? t("files.panel.onlyHidden") : null;

  return (
    <CM.Root onOpenChange={setMenuOpen}>
      <CM.Trigger asChild>
        <div ref={listRef} role="grid" tabIndex={0} aria-label={t("files.list.label")} aria-multiselectable="true"
          aria-rowcount={shown.length + 1}
          aria-activedescendant={cursorIndex >= first && cursorIndex < last ? `${gridId}-r${cursorIndex}` : undefined}
          data-testid="file-list" onKeyDown={onKeyDown} onMouseDown={onBackgroundDown}
          onContextMenu={(e) => { if (!(e.target as HTMLElement).closest("[data-row]")) pane.clearSelection(); }}
          onScroll={(e) => {
            // Drawn again only when the rows in view (in steps of a few rows) change.
            const top = e.currentTarget.scrollTop;
            const height = e.currentTarget.clientHeight;
            setView((v) => (Math.floor(v.top / STEP_PX) === Math.floor(top / STEP_PX) && v.height === height ? v : { top, height }));
          }}
          className="group/list relative min-h-0 flex-1 overflow-auto outline-none">
          <div role="row" data-list-header style={{ gridTemplateColumns: columns, height: HEADER_PX }}
            className="sticky top-0 z-10 grid items-center border-b border-line bg-card text-xs font-medium text-muted">
            {sortHeader("name", t("files.list.name"), "pl-8")}
            {sortHeader("size", t("files.list.size"), "justify-end")}
            {sortHeader("modified", t("files.list.modified"))}
            {withPermissions && <div role="columnheader" className="truncate px-2">{t("files.list.permissions")}</div>}
          </div>
          {empty !== null ? (
            <div className="p-6 text-center text-sm text-muted" data-testid="file-list-empty">{empty}</div>
          ) : (
            <div role="rowgroup" style={{ height: shown.length * ROW_PX, position: "relative" }}>
              {shown.slice(first, last).map((entry, i) => {
                const at = first + i;
                return (
                  <Row key={entry.path} entry={entry} at={at} id={`${gridId}-r${at}`} columns={columns}
                    withPermissions={withPermissions} selected={selection.selected.has(entry.path)}
                    cursor={at === cursorIndex} dim={entry.hidden || !!cut?.has(entry.path) || !!dragged?.has(entry.path)}
                    dropTarget={dropFolder === entry.path} index={index} pane={pane} lang={lang} />
                );
              })}
            </div>
          )}
        </div>
      </CM.Trigger>
      <PaneMenu index={index} pane={pane} perform={perform} />
    </CM.Root>
  );
}

const Row = memo(function Row({ entry, at, id, columns, withPermissions, selected, cursor, dim, dropTarget, index, pane }: {
  entry: DirEntry; at: number; id: string; columns: string; withPermissions: boolean; selected: boolean; cursor: boolean;
  dim: boolean; dropTarget: boolean; index: PaneIndex; pane: Pane; lang: Lang;
}) {
  const folder = isFolderLike(entry);
  const link = entry.kind === "symlink";
  const Icon = folder ? (link ? FolderSymlink : Folder) : link ? FileSymlink : File;
  const title = link && entry.linkTarget !== null ? `${entry.name} → ${entry.linkTarget}` : entry.name;

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const toggle = event.ctrlKey || event.metaKey;
    pane.press(entry.path, { shift: event.shiftKey, toggle });
    if (!event.shiftKey && !toggle) {
      prepareDrag(index, pane.get().source, pane.selected().map((e) => e.path), event.clientX, event.clientY);
    }
  };
  const onClick = (event: MouseEvent) => {
    if (takeSuppressedClick()) return;
    if (!event.shiftKey && !event.ctrlKey && !event.metaKey) pane.release(entry.path);
  };
  return (
    <div role="row" id={id} aria-selected={selected} aria-rowindex={at + 2} data-row data-path={entry.path}
      data-drop-folder={folder ? entry.path : undefined} data-testid="file-row"
      style={{ position: "absolute", top: at * ROW_PX, height: ROW_PX, left: 0, right: 0, gridTemplateColumns: columns }}
      onMouseDown={onMouseDown} onClick={onClick} onDoubleClick={() => pane.openEntry(entry)}
      onContextMenu={() => pane.secondary(entry.path)}
      className={`grid items-center text-sm ${selected ? "bg-accent-soft" : "hover:bg-hover"} ${dim ? "opacity-55" : ""}
        ${dropTarget ? "outline outline-2 -outline-offset-2 outline-accent" : cursor ? "group-focus/list:outline group-focus/list:outline-1 group-focus/list:-outline-offset-1 group-focus/list:outline-accent" : ""}`}>
      <div role="gridcell" className="flex min-w-0 items-center gap-2 px-2">
        <Icon size={15} className={`shrink-0 ${folder ? "text-accent-text" : "text-muted"}`} />
        <span className="truncate" title={title} data-testid="file-name">{entry.name}</span>
      </div>
      <div role="gridcell" className="truncate px-2 text-right text-xs tabular-nums text-muted">{folder ? "" : formatSize(entry.size)}</div>
      <div role="gridcell" className="truncate px-2 text-xs tabular-nums text-muted">{formatModified(entry.modified)}</div>
      {withPermissions && <div role="gridcell" className="truncate px-2 font-mono text-xs text-muted">{formatMode(entry.mode)}</div>}
    </div>
  );
});
