import { ChevronDown } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { hostsMetaStore } from "../../lib/hostsMeta";
import { hostMeta, matchesSearch, notSupported } from "../../lib/hostRules";
import { refreshHosts, workspaceStore } from "../../lib/workspace";
import { Tile } from "../hosts/HostsPage";

const MAX_SUGGESTIONS = 60;

/** The target box: any text, with the hosts of ~/.ssh/config offered as suggestions. */
export function TargetField({ value, onChange, onSubmit, problem }: {
  value: string; onChange: (v: string) => void; onSubmit: () => void; problem: string | null;
}) {
  const t = useT();
  const id = useId();
  const hosts = useStore(workspaceStore, (s) => s.hosts);
  const doc = useStore(hostsMetaStore, (s) => s.doc);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(-1);
  const list = useRef<HTMLUListElement | null>(null);
  const suggestions = (hosts?.hosts ?? []).filter((h) => matchesSearch(h, doc, query)).slice(0, MAX_SUGGESTIONS);

  const show = () => {
    setQuery("");
    setHighlight(-1);
    setOpen(true);
  };
  useEffect(() => {
    if (highlight < 0) return;
    list.current?.children[highlight]?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  const take = (alias: string) => {
    onChange(alias);
    setOpen(false);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!open) { show(); return; }
      const n = suggestions.length;
      if (n === 0) return;
      const step = e.key === "ArrowDown" ? 1 : -1;
      setHighlight((h) => (h < 0 ? (step === 1 ? 0 : n - 1) : (h + step + n) % n));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (open && highlight >= 0 && suggestions[highlight]) take(suggestions[highlight].alias);
      else {
        setOpen(false);
        onSubmit();
      }
    } else if (e.key === "Escape" && open) {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
    }
  };

  return (
    <div className="relative min-w-0 flex-1">
      <label htmlFor={id} className="mb-1 block text-xs font-medium">{t("diag.target.label")}</label>
      <div className="relative">
        <input id={id} role="combobox" aria-expanded={open} aria-controls={`${id}-list`} aria-autocomplete="list" value={value}
          spellCheck={false} autoComplete="off" autoCapitalize="off" placeholder={t("diag.target.placeholder")} data-testid="diag-target"
          aria-invalid={problem !== null}
          aria-activedescendant={open && highlight >= 0 ? `${id}-opt-${highlight}` : undefined}
          onFocus={() => { if (!hosts) void refreshHosts(); show(); }}
          onClick={() => { if (!open) show(); }}
          onBlur={() => setOpen(false)}
          onChange={(e) => { onChange(e.target.value); setQuery(e.target.value); setHighlight(-1); setOpen(true); }}
          onKeyDown={onKeyDown}
          className="h-9 w-full rounded-md border border-line bg-page pl-2 pr-8 font-mono text-sm outline-none focus:border-accent" />
        <button type="button" tabIndex={-1} aria-label={t("diag.target.hosts")} title={t("diag.target.hosts")}
          onMouseDown={(e) => { e.preventDefault(); if (open) setOpen(false); else show(); }}
          className="absolute right-1 top-1/2 -translate-y-1/2 rounded p-1 text-muted hover:text-fg"><ChevronDown size={14} /></button>
      </div>
      {problem && <div role="alert" className="mt-1 text-xs text-danger" data-testid="diag-target-problem">{problem}</div>}
      {open && (suggestions.length > 0 || query.trim() !== "") && (
        <ul ref={list} id={`${id}-list`} role="listbox" className="absolute z-30 mt-1 max-h-72 w-full overflow-y-auto rounded-lg border border-line bg-card p-1 shadow-xl">
          {suggestions.length === 0 ? (
            <li className="px-2 py-2 text-xs text-muted">{t("diag.target.noHosts")}</li>
          ) : suggestions.map((h, i) => {
            const what = notSupported(h);
            return (
              <li key={h.alias} id={`${id}-opt-${i}`} role="option" aria-selected={i === highlight}
                onMouseEnter={() => setHighlight(i)} onMouseDown={(e) => { e.preventDefault(); take(h.alias); }}
                data-testid="diag-suggestion"
                className={`flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 ${i === highlight ? "bg-hover" : ""}`}>
                <Tile host={h} meta={hostMeta(doc, h.alias)} size="sm" />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm">{h.alias}</span>
                  <span className="block truncate font-mono text-[11px] text-muted">{`${h.user ? `${h.user}@` : ""}${h.hostname}${h.port !== 22 ? `:${h.port}` : ""}`}</span>
                </span>
                {what && <span className="rounded bg-amber-500/15 px-1.5 text-[10px] text-warn">{what}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
