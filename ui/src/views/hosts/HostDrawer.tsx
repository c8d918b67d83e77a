import { AlertTriangle, Info, Loader2, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useT } from "../../i18n/i18n";
import { sshCommands, type SshConfigFile } from "../../lib/commands/ssh";
import type { HostMeta } from "../../lib/commands/stores";
import { describeError, type ErrorText } from "../../lib/errors";
import { guessOs, hostMeta, EMPTY_META } from "../../lib/hostRules";
import { clearHostMeta, currentHostsMeta, metaEquals, moveHostMeta, setHostMeta } from "../../lib/hostsMeta";
import { toFailure } from "../../lib/ipc";
import { findHostBlock, isPlainPattern, parseConfig } from "../../lib/sshConfig/model";
import { addHost } from "../../lib/sshConfig/edits";
import { showToast } from "../../lib/toasts";
import { bumpConfigVersion, refreshHosts } from "../../lib/workspace";
import { Sheet } from "../../components/Sheet";
import { openerOr } from "../../lib/focusReturn";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Button } from "../../components/ui";
import { BlockForm } from "../config/BlockForm";
import { isSaveKey, saveHint } from "../config/ConfigEditor";
import { MetaSection } from "./MetaSection";
import { OsTile } from "./MetaPickers";

export type DrawerRequest = { seq: number; mode: "new" } | { seq: number; mode: "edit"; alias: string };

interface Layout {
  file: SshConfigFile;
  draft: string;
  initial: string;
  /** The host's block in the draft; null when it is outside this file or was removed. */
  index: number | null;
  outside: boolean;
  /** The draft as it was before the block was deleted, and the block's index in it. */
  removed: string | null;
  removedIndex: number | null;
}

type Notice = { kind: "conflict" } | ({ kind: "error" } & ErrorText) | { kind: "name" };

/** The alias the block now gives the host: the opening one while it is still a plain pattern, else the first plain pattern. */
export function effectiveAlias(patterns: string[], opening: string | null): string | null {
  const plain = patterns.filter(isPlainPattern);
  if (opening !== null && plain.includes(opening)) return opening;
  return plain[0] ?? null;
}

function layoutFor(file: SshConfigFile, request: DrawerRequest): Layout {
  if (request.mode === "new") {
    const r = addHost(file.text);
    return { file, draft: r.text, initial: r.text, index: r.index, outside: false, removed: null, removedIndex: null };
  }
  const index = findHostBlock(parseConfig(file.text), request.alias);
  return { file, draft: file.text, initial: file.text, index: index < 0 ? null : index, outside: index < 0, removed: null, removedIndex: null };
}

// A host deleted here takes its card, and the card's edit button, with it: "New host" takes the keyboard.
const afterDrawer = openerOr(() => document.querySelector('[data-testid="hosts-new-host"]'));

export default function HostDrawer({ request, onClose, onOpenConfig }: {
  request: DrawerRequest; onClose: () => void; onOpenConfig: (alias?: string) => void;
}) {
  const t = useT();
  const opening = request.mode === "edit" ? request.alias : null;
  const [layout, setLayout] = useState<Layout | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const initialMeta = useMemo(() => (opening !== null ? hostMeta(currentHostsMeta(), opening) : EMPTY_META), [opening]);
  const [meta, setMeta] = useState<HostMeta>(initialMeta);
  const [focusPatterns, setFocusPatterns] = useState(request.mode === "new");
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [asking, setAsking] = useState<null | "close" | "config">(null);
  const written = useRef(false);

  const read = useCallback(async () => {
    setReadError(null);
    try {
      const file = await sshCommands.configRead();
      setLayout(layoutFor(file, request));
      setNotice(null);
    } catch (error) {
      const failure = toFailure(error);
      setReadError(typeof failure === "string" ? failure : failure.message);
    }
  }, [request]);
  useEffect(() => { void read(); }, [read]);

  const parsed = useMemo(() => (layout ? parseConfig(layout.draft) : null), [layout]);
  const block = layout && parsed && layout.index !== null ? parsed.blocks[layout.index] : null;
  const alias = block ? effectiveAlias(block.patterns, opening) : null;
  const hostname = block?.directives.find((d) => d.key === "hostname")?.args.join(" ") ?? "";
  const guess = block && alias ? guessOs(alias, hostname || alias) : opening !== null ? guessOs(opening, opening) : null;
  const configDirty = layout !== null && layout.draft !== layout.file.text
    && (request.mode === "edit" || layout.draft !== layout.initial || layout.removed !== null);
  const metaDirty = !metaEquals(meta, initialMeta);
  const dirty = configDirty || metaDirty;
  const removed = layout?.removed != null;

  const changeDraft = (text: string) => {
    setLayout((l) => {
      if (!l || l.index === null) return l;
      const before = parseConfig(l.draft).blocks.length;
      const after = parseConfig(text).blocks.length;
      if (after < before) return { ...l, draft: text, index: null, removed: l.draft, removedIndex: l.index };
      return { ...l, draft: text };
    });
  };

  const save = async (overwrite = false) => {
    if (!layout || saving) return;
    if (request.mode === "new" && removed) { onClose(); return; }
    if (block && !layout.outside && alias === null) { setNotice({ kind: "name" }); return; }
    setSaving(true);
    setNotice(null);
    let file = layout.file;
    let wroteNow = false;
    try {
      if (!layout.outside && (configDirty || (request.mode === "new" && !written.current))) {
        const result = await sshCommands.configWrite(layout.draft, file.text, overwrite);
        file = result.file;
        written.current = true;
        wroteNow = true;
        setLayout((l) => (l ? { ...l, file: result.file } : l));
      }
      if (removed && opening !== null) await clearHostMeta(opening);
      else if (layout.outside && opening !== null) { if (metaDirty) await setHostMeta(opening, meta); }
      else if (alias !== null) {
        if (request.mode === "edit" && opening !== null && alias !== opening) await moveHostMeta(opening, alias, meta);
        else if (metaDirty || request.mode === "new") await setHostMeta(alias, meta);
      }
      if (written.current) {
        void refreshHosts();
        bumpConfigVersion();
      }
      const text = removed ? t("hosts.drawer.removed", { alias: opening ?? "" })
        : request.mode === "new" ? t("hosts.drawer.added", { alias: alias ?? "" })
          : t("hosts.drawer.saved", { alias: layout.outside ? opening ?? "" : alias ?? opening ?? "" });
      showToast({ tone: "success", text });
      onClose();
    } catch (error) {
      if (wroteNow) {
        void refreshHosts();
        bumpConfigVersion();
      }
      const failure = toFailure(error);
      if (typeof failure !== "string" && failure.kind === "conflict") setNotice({ kind: "conflict" });
      else setNotice({ kind: "error", ...describeError(failure) });
    } finally {
      setSaving(false);
    }
  };

  const requestClose = () => {
    if (saving) return;
    if (dirty) setAsking("close");
    else onClose();
  };
  const configAlias = () => alias ?? (request.mode === "edit" && !removed ? opening ?? undefined : undefined);
  const wholeConfig = () => {
    if (dirty) { setAsking("config"); return; }
    onClose();
    onOpenConfig(configAlias());
  };

  const title = request.mode === "new" ? t("hosts.drawer.newTitle") : alias ?? opening ?? t("hosts.drawer.host");
  const canSave = layout !== null && !saving && (request.mode === "new" || dirty);
  const metaSection = <MetaSection meta={meta} guess={guess} disabled={saving} onChange={setMeta} />;

  return (
    <Sheet open onOpenChange={(o) => { if (!o) requestClose(); }} testId="host-drawer" title={title} returnFocus={afterDrawer}
      subtitle={layout?.outside ? t("hosts.drawer.fromInclude") : layout?.file.path ?? "~/.ssh/config"}
      header={<OsTile os={meta.os ?? guess} color={meta.color} size="2.75rem" />}
      onKeyDown={(e) => {
        if (!isSaveKey(e)) return;
        e.preventDefault();
        if (dirty || request.mode === "new") void save();
      }}
      footer={<>
        <Button small variant="ghost" onClick={wholeConfig} data-testid="drawer-whole-config">{t("hosts.drawer.wholeConfig")}</Button>
        <div className="flex-1" />
        <Button onClick={requestClose} disabled={saving} data-testid="drawer-cancel">{t("common.cancel")}</Button>
        <Button variant="solid" disabled={!canSave} onClick={() => void save()} data-testid="drawer-save">
          {saving && <Loader2 size={14} className="animate-spin" />}
          {removed ? t("hosts.drawer.deleteHost") : t("common.save")}
          <span className="ml-1 font-mono text-[10px] opacity-70">{saveHint()}</span>
        </Button>
      </>}>
      {readError !== null ? (
        <div className="flex flex-col items-center gap-3 py-12 text-center" data-testid="drawer-read-error">
          <div className="select-text text-sm text-danger" data-selectable>{readError}</div>
          <Button small onClick={() => void read()}><RefreshCw size={13} />{t("common.retry")}</Button>
        </div>
      ) : layout === null || parsed === null ? (
        <div className="flex items-center gap-2 py-12 text-sm text-muted"><Loader2 size={14} className="animate-spin" />{t("hosts.drawer.reading")}</div>
      ) : (
        <div>
          {notice && <DrawerNotice notice={notice} saving={saving} onReload={() => void read()} onOverwrite={() => void save(true)} />}
          {layout.outside ? (
            <>
              <div className="flex gap-2 rounded-lg border border-line bg-hover p-3 text-sm" data-testid="drawer-outside">
                <Info size={16} className="mt-0.5 shrink-0 text-muted" />{t("hosts.drawer.outside", { alias: opening ?? "" })}
              </div>
              {metaSection}
            </>
          ) : removed ? (
            <div className="flex flex-col items-center gap-2 py-10 text-center" data-testid="drawer-removed">
              <AlertTriangle size={22} className="text-warn" />
              <div className="font-medium">{t("hosts.drawer.blockRemoved")}</div>
              <div className="max-w-sm text-sm text-muted">{t("hosts.drawer.blockRemovedHint")}</div>
              <Button small className="mt-2" data-testid="drawer-restore"
                onClick={() => setLayout((l) => (l && l.removed !== null ? { ...l, draft: l.removed, index: l.removedIndex, removed: null, removedIndex: null } : l))}>
                {t("hosts.drawer.restoreBlock")}
              </Button>
            </div>
          ) : layout.index !== null ? (
            <BlockForm parsed={parsed} index={layout.index} draft={layout.draft} onChange={changeDraft} disabled={saving}
              focusPatterns={focusPatterns} onFocused={() => setFocusPatterns(false)} extra={metaSection} />
          ) : null}
        </div>
      )}
      <ConfirmDialog open={asking !== null} title={t("hosts.drawer.discardTitle")} cancel={t("hosts.drawer.keepEditing")}
        confirm={t("hosts.drawer.discard")} onCancel={() => setAsking(null)} testId="drawer-discard"
        onConfirm={() => { setAsking(null); onClose(); }}>
        <p className="text-sm">{t("hosts.drawer.discardText")}</p>
      </ConfirmDialog>
    </Sheet>
  );
}

function DrawerNotice({ notice, saving, onReload, onOverwrite }: { notice: Notice; saving: boolean; onReload: () => void; onOverwrite: () => void }) {
  const t = useT();
  if (notice.kind === "conflict") {
    return (
      <div role="alert" className="mb-4 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm" data-testid="drawer-conflict">
        <div className="flex gap-2"><AlertTriangle size={16} className="mt-0.5 shrink-0 text-warn" />{t("hosts.drawer.conflict")}</div>
        <div className="mt-2 flex gap-2">
          <Button small disabled={saving} onClick={onReload} data-testid="drawer-conflict-reload">{t("hosts.drawer.reload")}</Button>
          <Button small disabled={saving} className="text-danger" onClick={onOverwrite} data-testid="drawer-conflict-overwrite">{t("hosts.drawer.overwrite")}</Button>
        </div>
      </div>
    );
  }
  const { text, detail } = notice.kind === "name"
    ? { text: t("hosts.drawer.nameRequired"), detail: t("hosts.drawer.nameRequiredDetail") } : notice;
  return (
    <div role="alert" className="mb-4 rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-danger" data-selectable data-testid="drawer-error">
      <div>{text}</div>
      {detail && <div className="mt-0.5 font-mono text-xs">{detail}</div>}
    </div>
  );
}
