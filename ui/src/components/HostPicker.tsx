import { Plus } from "lucide-react";
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { useOverlay } from "../lib/overlayHooks";
import { hostsMetaStore } from "../lib/hostsMeta";
import { addressLine, matchesSearch, notSupported } from "../lib/hostRules";
import { openTerminal, refreshHosts, sshErrorText, workspaceStore } from "../lib/workspace";
import { showToast } from "../lib/toasts";
import { isCancelled } from "../lib/errors";
import { canTakeFocus, restoreFocus } from "../lib/focusReturn";
import { useDeferredTrigger, type PlainTriggerProps } from "./deferredTrigger";
import { menuKit } from "./menuKit";

export interface PickerRow { id: string; alias: string; title: string; detail: string; disabled: boolean }

/** Starts a terminal on an alias; a failure shows its SSH text, a cancelled connect shows nothing. */
export function startTerminal(alias: string): void {
  openTerminal(alias).catch((error) => {
    if (isCancelled(error)) return;
    const { text, detail } = sshErrorText(error);
    showToast(detail ? { tone: "error", text, detail } : { tone: "error", text });
  });
}

/** The next enabled row from `from` in direction `step`, wrapping; -1 when none is enabled. */
export function moveHighlight(rows: PickerRow[], from: number, step: 1 | -1): number {
  for (let i = 1; i <= rows.length; i++) {
    const j = (((from + step * i) % rows.length) + rows.length) % rows.length;
    if (!rows[j].disabled) return j;
  }
  return -1;
}

export function HostPicker({ trigger }: { trigger: (props: { "data-testid": string } & PlainTriggerProps) => ReactNode }) {
  const t = useT();
  const deferred = useDeferredTrigger("dialog");
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  useOverlay(open);
  const hosts = useStore(workspaceStore, (s) => s.hosts);
  const view = useStore(workspaceStore, (s) => s.view);
  const terminals = useStore(workspaceStore, (s) => s.terminals);
  const activeKey = useStore(workspaceStore, (s) => s.activeTerminal);
  const doc = useStore(hostsMetaStore, (s) => s.doc);
  const activeTab = terminals.find((x) => x.key === activeKey);

  const rows: PickerRow[] = [];
  if (view === "terminal" && activeTab && query.trim() === "") {
    rows.push({ id: "again", alias: activeTab.alias, title: t("shell.hostPicker.again", { alias: activeTab.alias }), detail: t("shell.hostPicker.againHint"), disabled: false });
  }
  for (const h of hosts?.hosts ?? []) {
    if (!matchesSearch(h, doc, query)) continue;
    const what = notSupported(h);
    rows.push({ id: `host:${h.alias}`, alias: h.alias, title: h.alias, detail: what ? t("shell.hostPicker.unsupported", { what }) : addressLine(h), disabled: what !== null });
  }
  const firstEnabled = rows.findIndex((r) => !r.disabled);
  const current = rows[highlight] && !rows[highlight].disabled ? highlight : firstEnabled;

  // A taken row hands the keyboard on: the new tab takes it once it opens (or a prompt of its
  // connect before that), so the picker's close must not put it back on its button.
  const taken = useRef(false);
  const take = (row: PickerRow | undefined) => {
    if (!row || row.disabled) return;
    taken.current = true;
    setOpen(false);
    startTerminal(row.alias);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const next = moveHighlight(rows, current < 0 ? -1 : current, event.key === "ArrowDown" ? 1 : -1);
      if (next >= 0) setHighlight(next);
    } else if (event.key === "Enter") {
      event.preventDefault();
      take(rows[current]);
    }
  };
  const listRef = useRef<HTMLDivElement | null>(null);
  const empty = hosts === null ? t("shell.hostPicker.reading")
    : hosts.hosts.length === 0 ? t("shell.hostPicker.noHosts")
      : rows.length === 0 ? t("common.nothingFound") : null;

  if (!deferred.live) return trigger({ "data-testid": "new-terminal", ...deferred.plain });
  const { Popover } = menuKit();
  return (
    <Popover.Root open={open} onOpenChange={(o) => {
      setOpen(o);
      if (o) { taken.current = false; setQuery(""); setHighlight(0); void refreshHosts(); }
    }}>
      <Popover.Trigger asChild ref={deferred.ref}>{trigger({ "data-testid": "new-terminal" })}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="start" sideOffset={6} data-testid="host-picker"
          onCloseAutoFocus={(event) => {
            if (!taken.current) return;
            event.preventDefault();
            // Until the tab opens, the keyboard waits where the view keeps it (the terminal shown).
            if (!canTakeFocus(document.activeElement)) restoreFocus(null);
          }}
          className="z-50 w-80 rounded-lg border border-line bg-card p-1 text-fg shadow-xl">
          <input autoFocus value={query} aria-label={t("shell.hostPicker.inputLabel")} placeholder={t("shell.hostPicker.placeholder")}
            spellCheck={false} autoComplete="off" data-testid="host-picker-input"
            onChange={(e) => { setQuery(e.target.value); setHighlight(0); }} onKeyDown={onKey}
            className="mb-1 h-8 w-full rounded-md border border-line bg-page px-2 text-sm outline-none focus:border-accent" />
          <div ref={listRef} role="listbox" aria-label={t("shell.hostPicker.list")} className="max-h-80 overflow-y-auto">
            {empty && <div className="px-2 py-3 text-center text-sm text-muted" data-testid="host-picker-empty">{empty}</div>}
            {rows.map((row, i) => (
              <div key={row.id} role="option" aria-selected={i === current} aria-disabled={row.disabled}
                data-testid={`host-picker-row-${row.id}`} title={row.disabled ? row.detail : undefined}
                onMouseEnter={() => { if (!row.disabled) setHighlight(i); }}
                onClick={() => take(row)}
                className={`cursor-default rounded-md px-2 py-1.5 ${row.disabled ? "opacity-50" : ""} ${i === current ? "bg-hover" : ""}`}>
                <div className="truncate text-sm font-medium">{row.title}</div>
                <div className={`truncate text-xs ${row.disabled ? "text-warn" : "font-mono text-muted"}`}>{row.detail}</div>
              </div>
            ))}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export { Plus };
