import { FileCode, FileKey, FileText, Layers, Loader2, ScrollText, SquareTerminal } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { openerOr, type ReturnFocus } from "../../lib/focusReturn";
import { useT } from "../../i18n/i18n";
import { describeError, type ErrorText } from "../../lib/errors";
import { showToast } from "../../lib/toasts";
import { syncCommands, type ConflictRecord, type MissingAction, type SyncItem, type SyncKind, type SyncState } from "../../lib/commands/sync";
import { act } from "../../lib/sync/store";
import { filterItems, isAttention, itemReason, itemTitle, sortItems, type ItemFilter } from "../../lib/sync/rules";
import { rowRange, rowTops } from "../../lib/sync/rowWindow";
import { diffLines, diffStats, hasMarkers, markedMerge, sideBySide, splitLines, type DiffRow } from "../../lib/sync/diff";
import { relativeTime } from "../../lib/relativeTime";
import { Button, InlineError, SegmentedControl, useRovingChoice } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { DecisionButtons, ItemBadge, PolicySelect } from "./parts";

const KIND_ICONS: Record<SyncKind, typeof FileCode> = {
  sshConfig: FileCode, sshKey: FileKey, knownHosts: FileText, hostMeta: Layers, appSettings: SquareTerminal, snippets: ScrollText,
};

// Item names and device names come from other computers: they are rendered as text only.
export function SyncItems({ state, sectionRef }: { state: SyncState; sectionRef: RefObject<HTMLElement | null> }) {
  const t = useT();
  const [filter, setFilter] = useState<ItemFilter>("all");
  const [conflict, setConflict] = useState<SyncItem | null>(null);
  const [missing, setMissing] = useState<SyncItem | null>(null);
  const locked = state.status === "locked";
  const attention = useMemo(() => state.items.filter((i) => isAttention(i.status)).length, [state.items]);
  // A state report with no item changed keeps the same list (see the sync store): nothing to re-sort.
  // The order of names is the interface language's, so a new language sorts again (`t` follows it).
  const rows = useMemo(() => sortItems(filterItems(state.items, filter)), [state.items, filter, t]);
  return (
    <section ref={sectionRef} tabIndex={-1} aria-label={t("sync.items.title")} className="mt-6 outline-none" data-testid="sync-items">
      <div className="mb-2 flex flex-wrap items-center gap-3">
        <h3 className="text-sm font-semibold">{t("sync.items.title")} <span className="text-muted" data-testid="sync-items-count">{state.items.length}</span></h3>
        <span className="flex-1" />
        <SegmentedControl<ItemFilter> label={t("sync.items.show")} value={filter} onChange={setFilter} small testId="sync-filter"
          options={[
            { value: "all", label: t("sync.items.all"), testId: "sync-filter-all" },
            { value: "attention", label: attention > 0 ? `${t("sync.items.attention")} · ${attention}` : t("sync.items.attention"), testId: "sync-filter-attention" },
            { value: "keys", label: t("sync.items.keys"), testId: "sync-filter-keys" },
          ]} />
      </div>
      {state.items.length === 0 ? (
        <p className="rounded-xl border border-dashed border-line p-4 text-sm text-muted" data-testid="sync-items-empty">{t("sync.items.emptyFirst")}</p>
      ) : rows.length === 0 ? (
        <p className="rounded-xl border border-dashed border-line p-4 text-sm text-muted" data-testid="sync-items-none">
          {filter === "attention" ? t("sync.items.allResolved") : t("common.nothingFound")}
        </p>
      ) : (
        <ItemList rows={rows} label={t("sync.items.list")} locked={locked} onConflict={setConflict} onMissing={setMissing} />
      )}
      {/* A settled item loses its button: the list takes the keyboard. */}
      {conflict && <ConflictDialog item={conflict} onClose={() => setConflict(null)} returnFocus={openerOr(() => sectionRef.current)} />}
      {missing && <MissingDialog item={missing} onClose={() => setMissing(null)} returnFocus={openerOr(() => sectionRef.current)} />}
    </section>
  );
}

// Before a row of each shape has been drawn and measured (pixels, without the divider).
const ROW_PX = { plain: 57, reason: 73 };
const DIVIDER_PX = 1;
type RowShape = keyof typeof ROW_PX;
const shapeOf = (item: SyncItem): RowShape => (itemReason(item) === null ? "plain" : "reason");

/** The element whose scrolling moves the list: its nearest scrolling ancestor, else the page. */
function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll") return p;
  }
  return null;
}

/**
 * The list, drawn in part (see rowWindow): the rows in view and a screen's height either side.
 * The row holding the keyboard, and its neighbours, stay drawn wherever the list is scrolled,
 * so focus is never lost and Tab still goes on to the next row or back to the one before.
 */
function ItemList({ rows, label, locked, onConflict, onMissing }: {
  rows: SyncItem[]; label: string; locked: boolean; onConflict: (item: SyncItem) => void; onMissing: (item: SyncItem) => void;
}) {
  const listRef = useRef<HTMLUListElement | null>(null);
  const [heights, setHeights] = useState(ROW_PX);
  // The drawn span of the list's height, in pixels from its top.
  const [span, setSpan] = useState<[number, number]>(() => [0, 2 * (typeof window === "undefined" ? 800 : window.innerHeight)]);
  const [focusId, setFocusId] = useState<string | null>(null);
  const tops = useMemo(() => rowTops(rows.map((item) => heights[shapeOf(item)]), DIVIDER_PX), [rows, heights]);

  const scrollerRef = useRef<HTMLElement | null>(null);
  const place = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollerRef.current;
    const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
    const viewHeight = (scroller ? scroller.clientHeight : 0) || window.innerHeight;
    const from = viewTop - list.getBoundingClientRect().top - list.clientTop - viewHeight;
    const to = from + 3 * viewHeight;
    // Moved on only when the view nears the edge of what is drawn.
    setSpan((s) => (from >= s[0] && to <= s[1] && to - from >= s[1] - s[0] - viewHeight ? s : [from - viewHeight / 2, to + viewHeight / 2]));
  }, []);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollerOf(list);
    scrollerRef.current = scroller;
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", place, { passive: true });
    window.addEventListener("resize", place);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    if (scroller) observer?.observe(scroller);
    return () => {
      target.removeEventListener("scroll", place);
      window.removeEventListener("resize", place);
      observer?.disconnect();
    };
  }, [place]);

  // After every drawing: what is above the list may have grown or shrunk, and a row of a shape
  // may be drawn taller than guessed (a larger font, another language's line height).
  useLayoutEffect(() => {
    place();
    const list = listRef.current;
    if (!list) return;
    const seen: Partial<Record<RowShape, number>> = {};
    for (const row of list.children as HTMLCollectionOf<HTMLElement>) {
      const shape = row.dataset.shape as RowShape | undefined;
      if (!shape || seen[shape] !== undefined) continue;
      // Fractions count: thousands of rows add them up.
      const height = row.getBoundingClientRect().height - (parseFloat(getComputedStyle(row).borderBottomWidth) || 0);
      if (height > 0) seen[shape] = height;
    }
    setHeights((h) => {
      const plain = seen.plain ?? h.plain;
      const reason = seen.reason ?? h.reason;
      return Math.abs(plain - h.plain) < 0.5 && Math.abs(reason - h.reason) < 0.5 ? h : { plain, reason };
    });
  });

  const [first, end] = rowRange(tops, span[0], span[1]);
  // Also the first and the last row: Tab into the list from above lands on the first, Shift+Tab
  // from below on the last, as in a list drawn whole.
  const drawn = new Set<number>(rows.length > 0 ? [0, rows.length - 1] : []);
  for (let i = first; i < end; ++i) drawn.add(i);
  const focus = focusId === null ? -1 : rows.findIndex((item) => item.id === focusId);
  if (focus >= 0) for (let i = Math.max(0, focus - 1); i <= Math.min(rows.length - 1, focus + 1); ++i) drawn.add(i);
  const now = Date.now();
  return (
    <ul ref={listRef} role="list" aria-label={label} className="relative box-content rounded-xl border border-line bg-card" style={{ height: tops[rows.length] }}
      data-testid="sync-item-list"
      onFocus={(e) => setFocusId((e.target as HTMLElement).closest<HTMLElement>("[data-item]")?.dataset.item ?? null)}
      // Another window taking the keyboard leaves the row where it comes back to.
      onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null) && document.hasFocus()) setFocusId(null); }}>
      {[...drawn].sort((a, b) => a - b).map((i) => {
        const item = rows[i];
        return (
          <ItemRow key={item.id} item={item} when={item.updatedAt === null ? null : relativeTime(item.updatedAt, now)} locked={locked}
            top={tops[i]} position={i + 1} count={rows.length} onConflict={onConflict} onMissing={onMissing} />
        );
      })}
    </ul>
  );
}

// One row; it re-renders only when its item, its time text, its place or the lock changed, so a
// report that changes one item of thousands renders that one.
const ItemRow = memo(function ItemRow({ item, when, locked, top, position, count, onConflict, onMissing }: {
  item: SyncItem; when: string | null; locked: boolean; top: number; position: number; count: number;
  onConflict: (item: SyncItem) => void; onMissing: (item: SyncItem) => void;
}) {
  const t = useT();
  const Icon = KIND_ICONS[item.kind] ?? FileText;
  const tint = item.status === "conflict" ? "bg-red-500/5" : isAttention(item.status) ? "bg-amber-500/5" : "";
  const title = itemTitle(item);
  const reason = itemReason(item);
  return (
    <li className={`absolute inset-x-0 flex items-center gap-3 px-4 py-2.5 ${position < count ? "border-b border-line" : ""} ${tint}`}
      style={{ top }} aria-posinset={position} aria-setsize={count} data-testid="sync-item" data-item={item.id}
      data-shape={reason === null ? "plain" : "reason"}>
      <Icon size={16} className="shrink-0 text-muted" />
      <div className="min-w-0 flex-1">
        <div className="truncate font-mono text-sm" title={title} data-selectable data-testid="sync-item-title">{title}</div>
        <div className="truncate text-xs text-muted">
          {t(`sync.kind.${item.kind}`)}
          {when !== null && ` · ${when}`}
          {item.deviceName && ` · ${item.deviceName}`}
        </div>
        {reason && <div className="truncate text-xs text-warn" title={reason} data-selectable data-testid="sync-item-reason">{reason}</div>}
      </div>
      <ItemBadge item={item} />
      {item.status === "conflict" ? (
        <Button small variant="solid" className="!bg-danger-solid" disabled={locked} onClick={() => onConflict(item)} data-testid="sync-resolve">
          {t("sync.items.resolve")}
        </Button>
      ) : item.status === "missingLocal" ? (
        <Button small disabled={locked} onClick={() => onMissing(item)} data-testid="sync-what-to-do">{t("sync.items.whatToDo")}</Button>
      ) : item.status === "ask" ? (
        <DecisionButtons item={item} disabled={locked} small />
      ) : item.status !== "deletedElsewhere" && item.status !== "notSynced" ? (
        <PolicySelect item={item} disabled={locked} />
      ) : null}
    </li>
  );
});

type Choice = "local" | "remote" | "merged";

function ConflictDialog({ item, onClose, returnFocus }: { item: SyncItem; onClose: () => void; returnFocus: ReturnFocus }) {
  const t = useT();
  const [record, setRecord] = useState<ConflictRecord | null>(null);
  const [loadError, setLoadError] = useState<ErrorText | null>(null);
  const [view, setView] = useState<"compare" | "merge">("compare");
  const [text, setText] = useState("");
  const [running, setRunning] = useState<Choice | null>(null);
  const [error, setError] = useState<ErrorText | null>(null);
  const isKey = item.kind === "sshKey";
  const title = itemTitle(item);
  const localMarker = t("sync.marker.local");
  const remoteMarker = t("sync.marker.remote");
  useEffect(() => {
    let live = true;
    syncCommands.conflict(item.id).then(
      (r) => {
        if (!live) return;
        setRecord(r);
        setText(markedMerge(r.local, r.remote, localMarker, remoteMarker));
      },
      (e) => { if (live) setLoadError(describeError(e)); },
    );
    return () => { live = false; };
    // The record is read once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [item.id]);
  const rows: DiffRow[] = useMemo(
    () => (record ? sideBySide(diffLines(splitLines(record.local), splitLines(record.remote))) : []), [record]);
  const stats = diffStats(rows);
  const device = item.deviceName ? t("sync.conflict.namedDevice", { name: item.deviceName }) : t("sync.conflict.otherDevice");
  const markers = hasMarkers(text);
  const choose = async (choice: Choice) => {
    setRunning(choice);
    setError(null);
    try {
      await act(() => syncCommands.resolve(item.id, choice === "merged" ? { choice, text } : { choice }));
      showToast({
        tone: "success",
        text: t(choice === "local" ? "sync.conflict.keptLocal" : choice === "remote" ? "sync.conflict.tookRemote" : "sync.conflict.merged", { item: title }),
      });
      onClose();
    } catch (e) {
      setError(describeError(e));
    } finally {
      setRunning(null);
    }
  };
  const disabled = record === null || running !== null;
  const spin = (c: Choice) => running === c && <Loader2 size={14} className="animate-spin" />;
  return (
    <Dialog open onOpenChange={(o) => { if (!o && running === null) onClose(); }} width="5xl" testId="conflict-dialog" returnFocus={returnFocus}
      title={t("sync.conflict.title", { item: title })}
      description={t(isKey ? "sync.conflict.descriptionKeep" : "sync.conflict.descriptionMerge", { device })}
      footer={<>
        <Button disabled={running !== null} onClick={onClose} data-testid="conflict-later">{t("sync.conflict.later")}</Button>
        <Button disabled={disabled} onClick={() => void choose("local")} data-testid="conflict-local">{spin("local")}{t("sync.conflict.keepLocal")}</Button>
        <Button disabled={disabled} onClick={() => void choose("remote")} data-testid="conflict-remote">{spin("remote")}{t("sync.conflict.takeRemote")}</Button>
        {!isKey && view === "merge" && (
          <Button variant="solid" disabled={disabled || markers} onClick={() => void choose("merged")} data-testid="conflict-save">
            {spin("merged")}{t("sync.conflict.saveMerge")}
          </Button>
        )}
      </>}>
      {loadError ? <InlineError text={loadError.text} detail={loadError.detail} testId="conflict-load-error" />
        : record === null ? (
          <p className="flex items-center gap-2 text-sm text-muted" data-testid="conflict-loading"><Loader2 size={14} className="animate-spin" />{t("sync.conflict.decrypting")}</p>
        ) : (
          <>
            {!isKey && (
              <SegmentedControl label={t("sync.conflict.view")} value={view} onChange={setView} small testId="conflict-view"
                options={[{ value: "compare", label: t("sync.conflict.compare"), testId: "conflict-view-compare" }, { value: "merge", label: t("sync.conflict.merge"), testId: "conflict-view-merge" }]} />
            )}
            {view === "compare" || isKey ? (
              <div className="mt-3">
                <p className="text-xs text-muted" data-testid="conflict-stats">{t("sync.conflict.diffStats", stats)}</p>
                <div className="mt-2 overflow-auto rounded-lg border border-line" style={{ maxHeight: "min(24rem, 45vh)" }}>
                  <table className="w-full table-fixed border-collapse font-mono text-xs" data-testid="conflict-table">
                    <thead className="sticky top-0 bg-card">
                      <tr>
                        <th className="border-b border-line px-2 py-1 text-left font-sans font-medium">{t("sync.conflict.thisComputer")}</th>
                        <th className="border-b border-line px-2 py-1 text-left font-sans font-medium">
                          {item.deviceName ? t("sync.conflict.vaultFrom", { device: item.deviceName }) : t("sync.conflict.vault")}
                        </th>
                      </tr>
                    </thead>
                    <tbody>
                      {rows.map((row, i) => (
                        <tr key={i} data-kind={row.kind} data-testid="conflict-row">
                          <DiffCell cell={row.left} side="left" changed={row.kind !== "same"} />
                          <DiffCell cell={row.right} side="right" changed={row.kind !== "same"} />
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </div>
              </div>
            ) : (
              <div className="mt-3">
                <div className="flex flex-wrap gap-2">
                  <Button small onClick={() => setText(record.local)} data-testid="merge-start-local">{t("sync.conflict.startLocal")}</Button>
                  <Button small onClick={() => setText(record.remote)} data-testid="merge-start-remote">{t("sync.conflict.startRemote")}</Button>
                  {record.base !== null && <Button small onClick={() => setText(record.base ?? "")} data-testid="merge-start-base">{t("sync.conflict.startBase")}</Button>}
                  <Button small onClick={() => setText(markedMerge(record.local, record.remote, localMarker, remoteMarker))} data-testid="merge-markers">
                    {t("sync.conflict.markersDraft")}
                  </Button>
                </div>
                <label className="mt-3 block text-sm font-medium" htmlFor="merge-text">{t("sync.conflict.mergedText")}</label>
                <textarea id="merge-text" value={text} onChange={(e) => setText(e.target.value)} spellCheck={false} rows={14}
                  data-testid="merge-text" className="mt-1 w-full rounded-md border border-line bg-page p-2 font-mono text-xs outline-none focus:border-accent" />
                {markers && <p className="mt-1 text-xs text-warn" data-testid="merge-markers-hint">{t("sync.conflict.markersHint")}</p>}
              </div>
            )}
          </>
        )}
      {error && <InlineError text={error.text} detail={error.detail} testId="conflict-error" />}
    </Dialog>
  );
}

function DiffCell({ cell, side, changed }: { cell: { line: number; text: string } | null; side: "left" | "right"; changed: boolean }) {
  const t = useT();
  const tone = !cell ? "bg-hover" : !changed ? "" : side === "left" ? "bg-red-500/10" : "bg-green-500/10";
  return (
    <td className={`border-b border-line px-2 py-0.5 align-top ${tone}`} data-selectable>
      {cell && (
        <div className="flex gap-2">
          <span className="w-8 shrink-0 select-none text-right text-muted">{cell.line}</span>
          <span className="min-w-0 whitespace-pre-wrap break-all">
            {changed && <span className="sr-only">{side === "left" ? t("sync.conflict.onlyHere") : t("sync.conflict.onlyVault")}</span>}
            {cell.text}
          </span>
        </div>
      )}
    </td>
  );
}

const ACTIONS: readonly MissingAction[] = ["restore", "stopSyncing", "deleteEverywhere"];

function MissingDialog({ item, onClose, returnFocus }: { item: SyncItem; onClose: () => void; returnFocus: ReturnFocus }) {
  const t = useT();
  const [action, setAction] = useState<MissingAction>("restore");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorText | null>(null);
  const title = itemTitle(item);
  const destructive = action === "deleteEverywhere";
  const { onKeyDown, register } = useRovingChoice(ACTIONS, action, setAction);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await act(() => syncCommands.missing(item.id, action));
      showToast({ tone: "success", text: t(`sync.missing.${action}.done`, { item: title }) });
      onClose();
    } catch (e) {
      setError(describeError(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open onOpenChange={(o) => { if (!o && !busy) onClose(); }} width="lg" testId="missing-dialog" returnFocus={returnFocus}
      title={t("sync.missing.title", { item: title })} description={t("sync.missing.description")}
      footer={<>
        <Button disabled={busy} onClick={onClose} data-testid="missing-cancel">{t("common.cancel")}</Button>
        <Button variant="solid" className={destructive ? "!bg-danger-solid" : ""} disabled={busy} onClick={() => void confirm()} data-testid="missing-confirm">
          {busy && <Loader2 size={14} className="animate-spin" />}{t(`sync.missing.${action}.title`)}
        </Button>
      </>}>
      <div role="radiogroup" aria-label={t("sync.missing.group")} onKeyDown={busy ? undefined : onKeyDown} className="space-y-2">
        {ACTIONS.map((a, i) => {
          const on = a === action;
          const look = on ? (a === "deleteEverywhere" ? "border-danger bg-red-500/5" : "border-accent bg-accent-soft/40") : "border-line";
          return (
            <button key={a} ref={register(i)} type="button" role="radio" aria-checked={on} tabIndex={on ? 0 : -1}
              onClick={() => setAction(a)} disabled={busy}
              data-testid={`missing-${a}`} className={`block w-full rounded-lg border p-3 text-left ${look}`}>
              <div className="text-sm font-medium">{t(`sync.missing.${a}.title`)}</div>
              <div className="mt-0.5 text-xs text-muted">{t(`sync.missing.${a}.text`)}</div>
            </button>
          );
        })}
      </div>
      {error && <InlineError text={error.text} detail={error.detail} testId="missing-error" />}
    </Dialog>
  );
}
