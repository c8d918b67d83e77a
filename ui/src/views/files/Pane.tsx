import { CircleAlert, LoaderCircle } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import { Button } from "../../components/ui";
import { useStore } from "../../lib/store";
import { setActivePane, workspaceStore, type PaneIndex, type PaneSource } from "../../lib/workspace";
import { runPaneAction } from "../../lib/files/actions";
import type { PaneAction } from "../../lib/files/keys";
import { formatSize, isFolderLike, volumeOf } from "../../lib/files/listing";
import { createPane } from "../../lib/files/paneStore";
import { probePane } from "../../lib/files/probe";
import { paneEndpoint, sourceKey, sourceLabel } from "../../lib/files/source";
import { clipboardStore, dragStore, registerPane, setClipboard } from "../../lib/files/viewState";
import { Banner } from "./Banner";
import { FileList } from "./FileList";
import { PaneDialogs } from "./PaneDialogs";
import { PaneHeader } from "./PaneHeader";

export function Pane({ index, source }: { index: PaneIndex; source: PaneSource }) {
  const t = useT();
  const listRef = useRef<HTMLDivElement | null>(null);
  // One pane per mount: the view mounts a new one whenever the slot's source key changes.
  const [pane] = useState(() => createPane(source, paneEndpoint(source), {
    focusList: () => listRef.current?.focus(),
    renamed: (from) => {
      const clip = clipboardStore.get().clip;
      if (clip && sourceKey(clip.from) === sourceKey(source) && clip.paths.includes(from)) setClipboard(null);
    },
  }));
  const active = useStore(workspaceStore, (s) => s.activePane === index);
  const message = useStore(pane.store, (s) => s.message);
  const loadError = useStore(pane.store, (s) => s.loadError);
  const busy = useStore(pane.store, (s) => s.busy);
  const home = useStore(pane.store, (s) => s.home);
  const drag = useStore(dragStore, (s) => s.drag);

  const perform = useMemo(() => (action: PaneAction, shift = false) => {
    runPaneAction(index, pane, action, shift);
    // The action's own focus move (the other pane, a dialog, the path field) wins.
    if (action !== "switchPane" && action !== "editPath" && !pane.get().dialog) listRef.current?.focus();
  }, [index, pane]);

  useEffect(() => pane.activate(), [pane]);
  useEffect(() => probePane(index, pane), [index, pane]);
  useEffect(() => registerPane(index, {
    source: pane.get().source,
    get path() {
      return pane.get().listing?.path ?? null;
    },
    focus: () => listRef.current?.focus(),
    perform,
  }), [index, pane, perform]);

  // Framed as a drop target while a drag from the other pane or from outside is over its background.
  const framed = drag !== null && drag.target?.pane === index && drag.target.folder === null
    && (drag.kind === "external" || drag.from !== index);
  const label = sourceLabel(source);
  return (
    <section aria-label={t("files.panel.label", { source: label })} data-pane-index={index} data-testid={`pane-${index}`}
      data-source={sourceKey(source)}
      onFocusCapture={() => setActivePane(index)} onMouseDownCapture={() => setActivePane(index)}
      className={`relative flex min-h-0 min-w-0 flex-1 flex-col bg-card ${framed ? "outline outline-2 -outline-offset-2 outline-accent" : ""}`}>
      <PaneHeader index={index} pane={pane} active={active} />
      {message && <Banner message={message} onDismiss={() => pane.setMessage(null)} testId={`pane-${index}-message`} />}
      {loadError ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-6 text-center" data-testid={`pane-${index}-error`}>
          <CircleAlert size={22} className="text-danger" />
          <div className="text-sm" data-testid="load-error-text">{loadError.text}</div>
          {loadError.detail && <div className="max-w-full break-all font-mono text-xs text-muted" data-selectable>{loadError.detail}</div>}
          <div className="mt-2 flex gap-2">
            {(pane.get().retryPath ?? pane.get().listing?.path) && (
              <Button small onClick={() => void pane.reload()} data-testid="load-retry">{t("common.retry")}</Button>
            )}
            {home !== null && <Button small onClick={() => void pane.navigate(home)} data-testid="load-home">{t("files.panel.home")}</Button>}
          </div>
        </div>
      ) : (
        <FileList index={index} pane={pane} perform={perform} listRef={listRef} />
      )}
      <Footer pane={pane} busy={busy} />
      <PaneDialogs pane={pane} list={() => listRef.current} />
    </section>
  );
}

function Footer({ pane, busy }: { pane: ReturnType<typeof createPane>; busy: string | null }) {
  const t = useT();
  const shown = useStore(pane.store, (s) => s.shown);
  const selection = useStore(pane.store, (s) => s.selection);
  const volumes = useStore(pane.store, (s) => s.volumes);
  const path = useStore(pane.store, (s) => s.listing?.path ?? null);
  let selectedText = "";
  if (selection.selected.size > 0) {
    let bytes = 0;
    for (const e of shown) if (selection.selected.has(e.path) && !isFolderLike(e)) bytes += e.size;
    selectedText = bytes > 0
      ? t("files.panel.selectedBytes", { count: selection.selected.size, size: formatSize(bytes) })
      : t("files.panel.selected", { count: selection.selected.size });
  }
  const volume = pane.endpoint.volumes && path !== null ? volumeOf(path, volumes) : null;
  return (
    <div className="flex h-7 shrink-0 items-center gap-2 border-t border-line px-3 text-xs text-muted">
      <span aria-live="polite" className="min-w-0 flex-1 truncate" data-testid="pane-footer">
        {t("files.items", { count: shown.length })}{selectedText}
      </span>
      {busy !== null ? (
        <span className="flex items-center gap-1" data-testid="pane-busy"><LoaderCircle size={12} className="animate-spin" /> {busy}</span>
      ) : volume ? (
        <span>{t("files.panel.free", { free: formatSize(volume.availableBytes), total: formatSize(volume.totalBytes) })}</span>
      ) : null}
    </div>
  );
}
