import { AlertTriangle, ArrowLeft, Check, Globe, Info, Loader2, Plus, RefreshCw, Server, Shapes, Undo2, Workflow } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../../i18n/i18n";
import { sshCommands, type SshConfigFile, type SshConfigWriteResult } from "../../lib/commands/ssh";
import { describeError } from "../../lib/errors";
import { toFailure } from "../../lib/ipc";
import { usePersistedValue } from "../../lib/persisted";
import { platform } from "../../lib/platform";
import { StorageKeys } from "../../lib/storage";
import { useStore } from "../../lib/store";
import { refreshHosts, workspaceStore } from "../../lib/workspace";
import { blockAlias, currentBlock, findHostBlock, isVisible, parseConfig, type Block } from "../../lib/sshConfig/model";
import { addHost } from "../../lib/sshConfig/edits";
import { Button } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { SearchField } from "../hosts/HostsPage";
import { BlockForm } from "./BlockForm";
import { ConfigText } from "./ConfigText";

export type ConfigRequest = { seq: number; kind: "add" } | { seq: number; kind: "edit"; alias: string } | { seq: number; kind: "open" };

type Notice =
  | { kind: "conflict" }
  | { kind: "error"; text: string; detail: string }
  | { kind: "info"; text: string }
  | { kind: "saved"; result: SshConfigWriteResult };

type Mode = "form" | "text";
const isMode = (v: unknown): v is Mode => v === "form" || v === "text";

export const saveHint = () => `${platform() === "macos" ? "⌘" : "Ctrl"}+S`;
export const isSaveKey = (e: KeyboardEvent) => e.key.toLowerCase() === "s" && !e.altKey && (platform() === "macos" ? e.metaKey : e.ctrlKey);

function subline(t: (k: string) => string, b: Block): string {
  if (b.kind === "global") return t("config.form.subtitleGlobal");
  if (b.kind === "match") return `Match · ${t("config.form.subtitleMatch")}`;
  const hostname = b.directives.find((d) => d.key === "hostname")?.args.join(" ");
  const user = b.directives.find((d) => d.key === "user")?.args.join(" ");
  const alias = blockAlias(b);
  if (hostname || user) return `${user ? `${user}@` : ""}${hostname || alias || "…"}`;
  return alias ? t("config.form.subtitleNoAddress") : t("config.form.subtitlePattern");
}

export default function ConfigEditor({ request, onDirty, onBack }: {
  request: ConfigRequest | null; onDirty: (dirty: boolean) => void; onBack: () => void;
}) {
  const t = useT();
  const [file, setFile] = useState<SshConfigFile | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [draft, setDraftState] = useState("");
  const draftRef = useRef("");
  const setDraft = (text: string) => { draftRef.current = text; setDraftState(text); };
  const [selected, setSelected] = useState(0);
  const [focusPatterns, setFocusPatterns] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [mode, setMode] = usePersistedValue<Mode>(StorageKeys.connectionsConfigMode, "form", isMode);
  const [saving, setSaving] = useState(false);
  const [askReload, setAskReload] = useState(false);
  const [query, setQuery] = useState("");
  const [reveal, setReveal] = useState<{ line: number; seq: number } | null>(null);
  const pending = useRef<ConfigRequest | null>(null);
  const fileRef = useRef<SshConfigFile | null>(null);
  const dirty = file !== null && draft !== file.text;

  useEffect(() => { onDirty(dirty); }, [dirty, onDirty]);

  const apply = useCallback((req: ConfigRequest) => {
    if (req.kind === "add") {
      setMode("form");
      const r = addHost(draftRef.current);
      setDraft(r.text);
      setSelected(r.index);
      setFocusPatterns(true);
    } else if (req.kind === "edit") {
      setMode("form");
      const index = findHostBlock(parseConfig(draftRef.current), req.alias);
      if (index < 0) setNotice({ kind: "info", text: t("config.editor.notInFile", { alias: req.alias }) });
      else setSelected(index);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const read = useCallback(async () => {
    try {
      const f = await sshCommands.configRead();
      fileRef.current = f;
      setFile(f);
      setDraft(f.text);
      setLoadError(null);
      setNotice(null);
      const req = pending.current;
      pending.current = null;
      if (req) apply(req);
    } catch (error) {
      const failure = toFailure(error);
      setLoadError(typeof failure === "string" ? failure : failure.message);
    }
  }, [apply]);

  useEffect(() => { void read(); }, [read]);

  useEffect(() => {
    if (!request) return;
    if (fileRef.current === null) pending.current = request;
    else apply(request);
  }, [request, apply]);

  // The host drawer wrote the file: read it again unless the editor holds edits of its own.
  const configVersion = useStore(workspaceStore, (s) => s.configVersion);
  const seenVersion = useRef(configVersion);
  useEffect(() => {
    if (configVersion === seenVersion.current) return;
    seenVersion.current = configVersion;
    if (fileRef.current !== null && draftRef.current === fileRef.current.text) void read();
  }, [configVersion, read]);

  const save = async (overwrite = false) => {
    const f = fileRef.current;
    if (!f || saving) return;
    setSaving(true);
    try {
      const result = await sshCommands.configWrite(draftRef.current, f.text, overwrite);
      fileRef.current = result.file;
      setFile(result.file);
      setDraft(result.file.text);
      setNotice({ kind: "saved", result });
      void refreshHosts();
    } catch (error) {
      const failure = toFailure(error);
      if (typeof failure !== "string" && failure.kind === "conflict") setNotice({ kind: "conflict" });
      else setNotice({ kind: "error", ...describeError(failure) });
    } finally {
      setSaving(false);
    }
  };

  const parsed = useMemo(() => parseConfig(draft), [draft]);
  const current = currentBlock(parsed, selected);
  const q = query.trim().toLowerCase();
  const entries = parsed.blocks.map((b, i) => ({ b, i })).filter(({ b }) => isVisible(b));
  const labelOf = (b: Block) => (b.kind === "global" ? t("config.global") : b.patterns.length > 0 ? b.patterns.join(" ") : t("config.form.emptyBlock"));
  const shown = entries.filter(({ b }) => !q || labelOf(b).toLowerCase().includes(q) || subline(t, b).toLowerCase().includes(q));

  const onKeyDown = (e: KeyboardEvent) => {
    if (!isSaveKey(e)) return;
    e.preventDefault();
    if (dirty) void save();
  };

  const addBlock = () => apply({ seq: 0, kind: "add" });
  const openInFile = (line: number) => {
    setMode("text");
    setReveal((r) => ({ line, seq: (r?.seq ?? 0) + 1 }));
  };

  if (loadError !== null && file === null) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center" data-testid="config-editor">
        <div className="select-text text-sm text-danger" data-selectable data-testid="config-load-error">{loadError}</div>
        <Button small onClick={() => void read()}><RefreshCw size={13} />{t("common.retry")}</Button>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col" data-testid="config-editor" onKeyDown={onKeyDown}>
      <div className="flex min-h-[3.5rem] flex-wrap items-center gap-2 border-b border-line px-4 py-2">
        <Button small variant="ghost" onClick={onBack} data-testid="config-back"><ArrowLeft size={14} />{t("hosts.title")}</Button>
        <div role="group" aria-label={t("config.editor.mode")} className="inline-flex rounded-md border border-line p-0.5">
          {(["form", "text"] as const).map((m) => (
            <button key={m} type="button" aria-pressed={mode === m} onClick={() => setMode(m)} data-testid={`config-mode-${m}`}
              className={`rounded px-2 py-0.5 text-xs ${mode === m ? "bg-hover font-medium text-fg" : "text-muted"}`}>
              {t(m === "form" ? "config.editor.form" : "config.editor.file")}
            </button>
          ))}
        </div>
        <span className="truncate font-mono text-xs text-muted" title={file?.path}>{file?.path ?? "~/.ssh/config"}</span>
        {file && !file.exists && <span className="rounded-full bg-hover px-2 py-0.5 text-[11px] text-muted">{t("config.editor.noFile")}</span>}
        <span aria-live="polite" className="flex items-center gap-1 text-xs text-warn" data-testid="config-unsaved">
          {dirty && <><span className="h-2 w-2 rounded-full bg-amber-500" />{t("config.editor.unsaved")}</>}
        </span>
        <div className="flex-1" />
        <button type="button" aria-label={t("config.editor.reload")} title={t("config.editor.reload")} disabled={file === null || saving}
          onClick={() => (dirty ? setAskReload(true) : void read())} data-testid="config-reload"
          className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40"><RefreshCw size={15} /></button>
        <Button small disabled={!dirty || saving} onClick={() => { setDraft(file!.text); setNotice(null); }} data-testid="config-revert">
          <Undo2 size={13} />{t("config.editor.revert")}
        </Button>
        <Button small variant="solid" disabled={!dirty || saving} onClick={() => void save()} data-testid="config-save">
          {saving && <Loader2 size={13} className="animate-spin" />}{t("common.save")}
          <span className="ml-1 font-mono text-[10px] opacity-70">{saveHint()}</span>
        </Button>
      </div>

      {notice && <NoticeBar notice={notice} saving={saving} onReload={() => void read()} onOverwrite={() => void save(true)} onDismiss={() => setNotice(null)} />}

      {mode === "text" ? (
        <div className="flex min-h-0 flex-1 flex-col p-4">
          <ConfigText text={draft} loaded={file !== null} onChange={setDraft} reveal={reveal} />
        </div>
      ) : (
        <div className="flex min-h-0 flex-1">
          <aside aria-label={t("config.form.blocks")} className="flex w-64 shrink-0 flex-col border-r border-line">
            <div className="flex items-center gap-1 p-2">
              <SearchField value={query} onChange={setQuery} label={t("config.form.searchBlock")} placeholder={t("common.search")} width="100%" testId="config-block-search" />
              <button type="button" aria-label={t("config.form.addHost")} title={t("config.form.addHost")} disabled={file === null}
                onClick={addBlock} data-testid="config-add-host" className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40"><Plus size={15} /></button>
            </div>
            <ul className="min-h-0 flex-1 overflow-y-auto px-2 pb-2" data-testid="config-blocks">
              {shown.length === 0 ? (
                <li className="px-2 py-4 text-center text-xs text-muted">{entries.length === 0 ? t("config.form.noBlocks") : t("common.nothingFound")}</li>
              ) : shown.map(({ b, i }) => {
                const Icon = b.kind === "global" ? Globe : b.kind === "match" ? Workflow : blockAlias(b) ? Server : Shapes;
                const on = i === current;
                return (
                  <li key={i}>
                    <button type="button" aria-current={on ? "true" : undefined} onClick={() => setSelected(i)} data-testid="config-block-entry"
                      data-label={labelOf(b)}
                      className={`flex w-full items-start gap-2 rounded-md px-2 py-1.5 text-left ${on ? "bg-accent-soft" : "hover:bg-hover"}`}>
                      <Icon size={14} className="mt-0.5 shrink-0 text-muted" />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate font-mono text-xs font-medium">{labelOf(b)}</span>
                        <span className="block truncate text-[11px] text-muted">{subline(t, b)}</span>
                      </span>
                      <span className="shrink-0 font-mono text-[10px] text-muted">{(b.header ?? b.directives[0]?.line ?? 0) + 1}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </aside>
          <div className="min-w-0 flex-1 overflow-y-auto p-6">
            {file === null ? (
              <div className="flex items-center gap-2 text-sm text-muted"><Loader2 size={14} className="animate-spin" />{t("config.form.reading")}</div>
            ) : current === null ? (
              <div className="flex flex-col items-center py-16 text-center" data-testid="config-empty">
                <div className="mb-3 rounded-xl border border-line p-3 text-muted"><Server size={20} /></div>
                <div className="font-medium">{t("config.form.emptyTitle")}</div>
                <div className="mt-1 max-w-[28rem] text-sm text-muted">{t("config.form.emptyText")}</div>
                <Button variant="solid" className="mt-4" onClick={addBlock}><Plus size={14} />{t("config.form.addHost")}</Button>
              </div>
            ) : (
              <BlockForm key={current} parsed={parsed} index={current} draft={draft} disabled={saving} focusPatterns={focusPatterns}
                onFocused={() => setFocusPatterns(false)} onOpenInFile={openInFile}
                onChange={(text, select) => { setDraft(text); if (select !== undefined) setSelected(select); }} />
            )}
          </div>
        </div>
      )}

      <ConfirmDialog open={askReload} title={t("config.editor.discardTitle")} confirm={t("config.editor.discardReload")}
        onCancel={() => setAskReload(false)} onConfirm={() => { setAskReload(false); void read(); }} testId="config-discard-dialog">
        <p className="text-sm">{t("config.editor.discardText")}</p>
      </ConfirmDialog>
    </div>
  );
}

function NoticeBar({ notice, saving, onReload, onOverwrite, onDismiss }: {
  notice: Notice; saving: boolean; onReload: () => void; onOverwrite: () => void; onDismiss: () => void;
}) {
  const t = useT();
  if (notice.kind === "conflict") {
    return (
      <div role="alert" className="flex flex-wrap items-center gap-2 border-b border-amber-500/30 bg-amber-500/10 px-4 py-2 text-sm" data-testid="config-conflict">
        <AlertTriangle size={15} className="text-warn" />
        <span className="flex-1">{t("config.editor.conflict")}</span>
        <Button small disabled={saving} onClick={onReload} data-testid="config-conflict-reload">{t("hosts.drawer.reload")}</Button>
        <Button small disabled={saving} className="text-danger" onClick={onOverwrite} data-testid="config-conflict-overwrite">{t("hosts.drawer.overwrite")}</Button>
      </div>
    );
  }
  if (notice.kind === "error") {
    return (
      <div role="alert" className="border-b border-red-500/30 bg-red-500/10 px-4 py-2 text-sm text-danger" data-selectable data-testid="config-error">
        <div>{notice.text}</div>
        {notice.detail && <div className="mt-0.5 font-mono text-xs">{notice.detail}</div>}
      </div>
    );
  }
  if (notice.kind === "info") {
    return (
      <div className="flex items-center gap-2 border-b border-line bg-hover px-4 py-2 text-sm text-muted" data-testid="config-info">
        <Info size={15} /><span className="flex-1">{notice.text}</span>
        <Button small variant="ghost" onClick={onDismiss}>{t("config.editor.gotIt")}</Button>
      </div>
    );
  }
  const { result } = notice;
  return (
    <div className="border-b border-line px-4 py-2 text-sm" data-testid="config-saved">
      <div className="flex flex-wrap items-center gap-1.5">
        <Check size={15} className="text-ok" />
        <span>{t("config.editor.saved", { count: result.hosts.length })}</span>
        {result.backup && <span className="truncate text-xs text-muted" title={result.backup} data-selectable>{t("config.editor.backup", { path: result.backup })}</span>}
      </div>
      {result.warnings.map((w, i) => <div key={i} className="mt-1 font-mono text-xs text-warn" data-selectable>{w}</div>)}
    </div>
  );
}
