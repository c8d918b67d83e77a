import * as DM from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown, Copy, FileCode2, Loader2, Pencil, Plus, RefreshCw, Search, Server, SquareTerminal, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useT } from "../../i18n/i18n";
import type { Snippet } from "../../lib/commands/stores";
import type { SshHost } from "../../lib/commands/ssh";
import type { ErrorText } from "../../lib/errors";
import { errorLine } from "../../lib/errors";
import { useCopyText } from "../../lib/external";
import { hostMeta, notSupported, tileColors } from "../../lib/hostRules";
import { hostsMetaStore } from "../../lib/hostsMeta";
import {
  DESCRIPTION_MAX, NAME_MAX, deleteSnippet, emptySnippet, hostChips, matchesSnippet, newTerminalHosts, openTerminalOrder,
  runInTerminal, runOnHost, saveSnippet, snippetProblems, toggleHost, type SnippetProblems,
} from "../../lib/snippets";
import { storeCommands } from "../../lib/commands/stores";
import { useStore } from "../../lib/store";
import { terminalTabLabels, workspaceStore } from "../../lib/workspace";
import { useOverlay } from "../../lib/overlayHooks";
import { Button, InlineError } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { openerOr } from "../../lib/focusReturn";
import { menuContent } from "../hosts/HostMenu";
import { EmptyState, ErrorBlock, SearchField } from "../hosts/HostsPage";

const menuItem = "flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-hover";

// Names, commands and aliases are the user's text: always rendered as React text, never as markup.
export function SnippetsPage() {
  const t = useT();
  const [list, setList] = useState<Snippet[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [editing, setEditing] = useState<Snippet | null>(null);
  const [deleting, setDeleting] = useState<Snippet | null>(null);
  const [busy, setBusy] = useState(false);

  const reload = useCallback(async () => {
    try {
      setList(await storeCommands.snippetsList());
      setError(null);
    } catch (e) {
      setError(errorLine(e));
    }
  }, []);
  useEffect(() => { void reload(); }, [reload]);

  const confirmDelete = async () => {
    if (!deleting) return;
    setBusy(true);
    const next = await deleteSnippet(deleting);
    setBusy(false);
    if (next) {
      setList(next);
      setDeleting(null);
    }
  };

  const shown = list ? list.filter((s) => matchesSnippet(s, query)) : null;

  return (
    <div className="p-6" data-testid="snippets-page">
      <div className="mb-6 flex flex-wrap items-start gap-4">
        <div className="min-w-0 flex-1">
          <h2 className="text-xl font-semibold">{t("snippets.pageTitle")}</h2>
          <p className="mt-1 text-sm text-muted">{t("snippets.pageDescription")}</p>
        </div>
        <div className="flex items-center gap-2">
          <SearchField value={query} onChange={setQuery} label={t("snippets.searchLabel")}
            placeholder={t("snippets.searchPlaceholder")} testId="snippets-search" />
          <button type="button" aria-label={t("snippets.reload")} title={t("snippets.reload")} onClick={() => void reload()}
            data-testid="snippets-reload" className="rounded-md border border-line p-1.5 text-muted hover:bg-hover hover:text-fg">
            <RefreshCw size={15} />
          </button>
          <Button variant="solid" disabled={list === null} onClick={() => setEditing(emptySnippet())} data-testid="snippets-new">
            <Plus size={14} />{t("snippets.new")}
          </Button>
        </div>
      </div>

      {error !== null ? (
        <ErrorBlock text={error} onRetry={() => void reload()} testId="snippets-error" />
      ) : list === null || shown === null ? (
        <div className="flex items-center justify-center gap-2 py-16 text-sm text-muted" data-testid="snippets-loading">
          <Loader2 size={14} className="animate-spin" />{t("common.loading")}
        </div>
      ) : list.length === 0 ? (
        <EmptyState icon={<FileCode2 size={20} />} title={t("snippets.emptyTitle")} text={t("snippets.emptyText")} testId="snippets-empty"
          actions={<Button variant="solid" onClick={() => setEditing(emptySnippet())}><Plus size={14} />{t("snippets.new")}</Button>} />
      ) : shown.length === 0 ? (
        <EmptyState icon={<Search size={20} />} title={t("common.nothingFound")} testId="snippets-nothing-found"
          actions={<Button onClick={() => setQuery("")}>{t("hosts.resetSearch")}</Button>} />
      ) : (
        <div role="list" aria-label={t("snippets.list")} data-testid="snippets-list"
          className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(20rem, 1fr))" }}>
          {shown.map((s) => (
            <SnippetCard key={s.id} snippet={s} onEdit={() => setEditing(s)} onDelete={() => setDeleting(s)} />
          ))}
        </div>
      )}

      {editing && (
        <SnippetEditor initial={editing} onClose={() => setEditing(null)} onSaved={(next) => { setList(next); setEditing(null); }} />
      )}

      <Dialog open={deleting !== null} onOpenChange={(open) => { if (!open && !busy) setDeleting(null); }}
        title={t("snippets.deleteTitle", { name: deleting?.name ?? "" })} testId="snippet-delete-dialog" closeButton={!busy}
        // The snippet's row goes with it: "New snippet" takes the keyboard.
        returnFocus={openerOr(() => document.querySelector('[data-testid="snippets-new"]'))}
        footer={<>
          <Button disabled={busy} onClick={() => setDeleting(null)} data-testid="snippet-delete-cancel">{t("common.cancel")}</Button>
          <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={() => void confirmDelete()} data-testid="snippet-delete-confirm">
            {busy && <Loader2 size={14} className="animate-spin" />}{t("common.delete")}
          </Button>
        </>}>
        <p className="text-sm">{t("snippets.deleteText")}</p>
      </Dialog>
    </div>
  );
}

function Dot({ host }: { host: SshHost | undefined }) {
  const doc = useStore(hostsMetaStore, (s) => s.doc);
  const colors = host ? tileColors(host, hostMeta(doc, host.alias)) : null;
  return (
    <span className={`inline-block h-2 w-2 shrink-0 rounded-full ${colors ? "" : "border border-line bg-hover"}`}
      style={colors ? { background: colors.background } : undefined} />
  );
}

function SnippetCard({ snippet, onEdit, onDelete }: { snippet: Snippet; onEdit: () => void; onDelete: () => void }) {
  const t = useT();
  const { copied, copyText } = useCopyText();
  const isCopied = copied === "command";
  return (
    <div role="listitem" className="flex min-w-0 flex-col rounded-xl border border-line bg-card p-3" data-testid="snippet-card" data-id={snippet.id}>
      <div className="flex items-start gap-2">
        <FileCode2 size={16} className="mt-0.5 shrink-0 text-muted" />
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold" title={snippet.name} data-testid="snippet-name">{snippet.name}</div>
          <div className="truncate text-xs text-muted" data-testid="snippet-for">
            {snippet.hosts.length > 0 ? t("snippets.forHosts", { hosts: snippet.hosts.join(", ") }) : t("snippets.forAny")}
          </div>
        </div>
      </div>
      <pre className="mt-2 max-h-24 overflow-hidden whitespace-pre-wrap break-all rounded-md bg-hover px-2 py-1.5 font-mono text-xs"
        data-selectable data-testid="snippet-command">{snippet.command}</pre>
      {snippet.description !== "" && <p className="mt-2 text-xs text-muted" data-testid="snippet-description">{snippet.description}</p>}
      <div className="mt-auto flex items-center gap-1 pt-3">
        <RunMenu snippet={snippet} />
        <div className="flex-1" />
        <button type="button" onClick={() => void copyText("command", snippet.command)} data-testid="snippet-copy"
          aria-label={isCopied ? t("snippets.commandCopied") : t("snippets.copyCommand")}
          title={isCopied ? t("common.copied") : t("snippets.copyCommand")}
          className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg">{isCopied ? <Check size={15} /> : <Copy size={15} />}</button>
        <button type="button" onClick={onEdit} aria-label={t("snippets.editNamed", { name: snippet.name })} title={t("common.edit")}
          data-testid="snippet-edit" className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg"><Pencil size={15} /></button>
        <button type="button" onClick={onDelete} aria-label={t("snippets.deleteNamed", { name: snippet.name })} title={t("common.delete")}
          data-testid="snippet-delete" className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-danger"><Trash2 size={15} /></button>
      </div>
    </div>
  );
}

function RunMenu({ snippet }: { snippet: Snippet }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  useOverlay(open);
  const terminals = useStore(workspaceStore, (s) => s.terminals);
  const hostList = useStore(workspaceStore, (s) => s.hosts?.hosts ?? null);
  const labels = terminalTabLabels(terminals);
  const ordered = openTerminalOrder(snippet, terminals);
  const fresh = newTerminalHosts(snippet, hostList);
  const byAlias = new Map((hostList ?? []).map((h) => [h.alias, h]));
  return (
    <DM.Root open={open} onOpenChange={setOpen}>
      <DM.Trigger asChild>
        <Button small data-testid="snippet-run">{t("snippets.run")}<ChevronDown size={12} /></Button>
      </DM.Trigger>
      <DM.Portal>
        <DM.Content align="start" className={menuContent} data-testid="snippet-run-menu">
          <DM.Label className="px-2 py-1 text-[11px] font-semibold uppercase text-muted">{t("snippets.inOpen")}</DM.Label>
          {ordered.length === 0 ? (
            <DM.Item disabled className={menuItem} data-testid="snippet-run-no-open">{t("snippets.noOpen")}</DM.Item>
          ) : ordered.map((tab) => {
            const label = labels.get(tab.key) ?? tab.alias;
            return (
              <DM.Item key={tab.key} className={menuItem} data-testid="snippet-run-terminal" data-key={tab.key}
                onSelect={() => void runInTerminal(tab.key, label, snippet.command)}>
                <SquareTerminal size={14} /><Dot host={byAlias.get(tab.alias)} /><span className="truncate">{label}</span>
              </DM.Item>
            );
          })}
          <DM.Separator className="my-1 h-px bg-line" />
          <DM.Label className="px-2 py-1 text-[11px] font-semibold uppercase text-muted">{t("snippets.inNew")}</DM.Label>
          {fresh === null || fresh.length === 0 ? (
            <DM.Item disabled className={menuItem} data-testid="snippet-run-no-hosts">
              {fresh === null ? t("snippets.readingConfig") : t("snippets.noHosts")}
            </DM.Item>
          ) : fresh.map((host) => {
            const what = notSupported(host);
            return (
              <DM.Item key={host.alias} disabled={what !== null} className={menuItem} data-testid="snippet-run-host" data-alias={host.alias}
                onSelect={() => void runOnHost(host.alias, snippet.command)}>
                <Server size={14} /><Dot host={host} /><span className="min-w-0 flex-1 truncate">{host.alias}</span>
                {what && <span className="text-[11px] text-muted">{what}</span>}
              </DM.Item>
            );
          })}
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}

export function SnippetEditor({ initial, onClose, onSaved }: { initial: Snippet; onClose: () => void; onSaved: (list: Snippet[]) => void }) {
  const t = useT();
  const [draft, setDraft] = useState<Snippet>(initial);
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<ErrorText | null>(null);
  const hostList = useStore(workspaceStore, (s) => s.hosts?.hosts ?? null);
  const chips = hostChips((hostList ?? []).map((h) => h.alias), draft.hosts);
  const problems: SnippetProblems = tried ? snippetProblems(draft) : {};

  const save = async () => {
    setTried(true);
    const found = snippetProblems(draft);
    if (found.name || found.command) return;
    setSaving(true);
    setFailure(null);
    const outcome = await saveSnippet(draft);
    setSaving(false);
    if (outcome.ok) onSaved(outcome.list);
    else setFailure(outcome.error);
  };
  const field = "w-full rounded-md border border-line bg-page px-2 py-1.5 text-sm outline-none focus:border-accent";

  return (
    <Dialog open onOpenChange={(open) => { if (!open && !saving) onClose(); }} width="lg" closeButton={!saving}
      title={initial.id !== "" ? t("snippets.title") : t("snippets.newTitle")} description={t("snippets.dialogHint")}
      testId="snippet-editor"
      footer={<>
        <Button disabled={saving} onClick={onClose} data-testid="snippet-editor-cancel">{t("common.cancel")}</Button>
        <Button variant="solid" disabled={saving} onClick={() => void save()} data-testid="snippet-editor-save">
          {saving && <Loader2 size={14} className="animate-spin" />}{t("common.save")}
        </Button>
      </>}>
      <form className="space-y-4" onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">{t("snippets.name")}</span>
          <input autoFocus className={field} maxLength={NAME_MAX} value={draft.name} data-testid="snippet-editor-name"
            aria-invalid={problems.name ? true : undefined}
            onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
          {problems.name && <InlineError text={t(problems.name)} testId="snippet-editor-name-error" />}
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">{t("snippets.command")}</span>
          <textarea rows={5} spellCheck={false} className={`${field} font-mono`} value={draft.command} data-testid="snippet-editor-command"
            placeholder={"sudo systemctl status nginx\njournalctl -u nginx -n 50"} aria-invalid={problems.command ? true : undefined}
            onChange={(e) => setDraft({ ...draft, command: e.target.value })} />
          {problems.command && <InlineError text={t(problems.command)} testId="snippet-editor-command-error" />}
        </label>
        <label className="block">
          <span className="mb-1 block text-sm font-medium">{t("snippets.descriptionLabel")} <span className="font-normal text-muted">{t("snippets.optional")}</span></span>
          <input className={field} maxLength={DESCRIPTION_MAX} value={draft.description} data-testid="snippet-editor-description"
            onChange={(e) => setDraft({ ...draft, description: e.target.value })} />
        </label>
        <fieldset>
          <legend className="mb-1 text-sm font-medium">{t("snippets.hosts")}</legend>
          <p className="mb-2 text-xs text-muted">{t("snippets.hostsHint")}</p>
          {chips.length === 0 ? (
            <p className="text-sm text-muted" data-testid="snippet-editor-no-hosts">{t("snippets.noConfigHosts")}</p>
          ) : (
            <div className="flex flex-wrap gap-1.5" data-testid="snippet-editor-hosts">
              {chips.map((alias) => {
                const on = draft.hosts.includes(alias);
                return (
                  <button key={alias} type="button" aria-pressed={on} data-testid="snippet-editor-host" data-alias={alias}
                    onClick={() => setDraft({ ...draft, hosts: toggleHost(draft.hosts, alias) })}
                    className={`inline-flex items-center gap-1 rounded-full border px-2.5 py-0.5 font-mono text-xs ${on ? "border-accent bg-accent-soft text-accent-text" : "border-line hover:bg-hover"}`}>
                    {on && <Check size={11} />}{alias}
                  </button>
                );
              })}
            </div>
          )}
        </fieldset>
        {failure && <InlineError text={failure.text} detail={failure.detail} testId="snippet-editor-error" />}
      </form>
    </Dialog>
  );
}
