import * as Popover from "@radix-ui/react-popover";
import { AlertTriangle, Loader2, Smile } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useLanguage, useT } from "../../i18n/i18n";
import { useOverlay } from "../../lib/overlayHooks";
import { usePersistedValue } from "../../lib/persisted";
import { StorageKeys } from "../../lib/storage";
import {
  GRID_COLUMNS, emojiSections, loadEmojiList, ownEmoji, withRecent, type EmojiEntry,
} from "../../lib/emoji";
import { Button } from "../../components/ui";

const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((x) => typeof x === "string");

/** The icon field: the chosen emoji with "Change" (or "Choose emoji") and "No icon". */
export function EmojiField({ value, onChange }: { value: string | null; onChange: (v: string | null) => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  useOverlay(open);
  return (
    <div className="flex items-center gap-2">
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Trigger asChild>
          <button type="button" data-testid="wt-icon-button"
            aria-label={value ? t("wt.emoji.iconLabel", { icon: value }) : t("wt.emoji.chooseIcon")}
            className="inline-flex h-8 items-center gap-2 rounded-md border border-line bg-card px-2.5 text-sm hover:bg-hover">
            {value ? <span className="text-base leading-none">{value}</span> : <Smile size={14} className="text-muted" />}
            <span>{value ? t("wt.emoji.change") : t("wt.emoji.choose")}</span>
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content align="start" sideOffset={6} className="z-50 w-[22rem] rounded-lg border border-line bg-card text-fg shadow-xl"
            data-testid="wt-emoji-picker">
            {open && <EmojiPanel onPick={(v) => { onChange(v); setOpen(false); }} />}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {value && (
        <Button small variant="ghost" onClick={() => onChange(null)} data-testid="wt-icon-clear">{t("wt.emoji.noIcon")}</Button>
      )}
    </div>
  );
}

type Load = { state: "loading" } | { state: "ready"; list: EmojiEntry[] } | { state: "failed" };

function EmojiPanel({ onPick }: { onPick: (value: string) => void }) {
  const t = useT();
  const { locale } = useLanguage();
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [query, setQuery] = useState("");
  const [position, setPosition] = useState(0);
  const [recent, setRecent] = usePersistedValue<string[]>(StorageKeys.wtRecentEmoji, [], isTextList);
  const search = useRef<HTMLInputElement>(null);
  const cells = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    let live = true;
    loadEmojiList().then((list) => { if (live) setLoad({ state: "ready", list }); }, () => { if (live) setLoad({ state: "failed" }); });
    return () => { live = false; };
  }, []);

  const list = load.state === "ready" ? load.list : [];
  const sections = useMemo(() => emojiSections(list, recent, query), [list, recent, query]);
  const shown = useMemo(() => sections.flatMap((s) => s.entries), [sections]);
  const own = ownEmoji(query, shown);
  const current = Math.min(position, Math.max(0, shown.length - 1));

  const pick = (value: string) => {
    setRecent(withRecent(recent, value));
    onPick(value);
  };
  const focusCell = (i: number) => {
    setPosition(i);
    requestAnimationFrame(() => cells.current[i]?.focus());
  };
  const onSearchKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" && shown.length > 0) {
      event.preventDefault();
      focusCell(0);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (shown[0]) pick(shown[0].value);
      else if (own) pick(own.value);
    }
  };
  const onGridKey = (event: KeyboardEvent) => {
    const last = shown.length - 1;
    const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: GRID_COLUMNS, ArrowUp: -GRID_COLUMNS };
    if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      focusCell(event.key === "Home" ? 0 : last);
      return;
    }
    const step = moves[event.key];
    if (step === undefined) return;
    event.preventDefault();
    if (event.key === "ArrowUp" && current < GRID_COLUMNS) {
      search.current?.focus();
      return;
    }
    focusCell(Math.min(last, Math.max(0, current + step)));
  };

  let index = 0;
  return (
    <div>
      <div className="border-b border-line p-2">
        <input ref={search} autoFocus value={query} aria-label={t("wt.emoji.search")} placeholder={t("wt.emoji.searchPlaceholder")}
          spellCheck={false} autoComplete="off" data-testid="wt-emoji-search"
          onChange={(e) => { setQuery(e.target.value); setPosition(0); }} onKeyDown={onSearchKey}
          className="h-8 w-full rounded-md border border-line bg-page px-2 text-sm outline-none focus:border-accent" />
      </div>
      {own && (
        <div className="flex items-center gap-2 border-b border-line px-3 py-2 text-xs" data-testid="wt-emoji-own">
          <span className="text-lg leading-none">{own.value}</span>
          <span className={`flex-1 ${own.single ? "text-muted" : "text-warn"}`}>
            {own.single ? t("wt.emoji.customOk") : <><AlertTriangle size={12} className="mr-1 inline" />{t("wt.emoji.customWarn")}</>}
          </span>
          <Button small onClick={() => pick(own.value)} data-testid="wt-emoji-take">{t("wt.emoji.take")}</Button>
        </div>
      )}
      <div className="max-h-72 overflow-y-auto" role="grid" aria-label={t("wt.emoji.label")} onKeyDown={onGridKey}>
        {load.state === "loading" && (
          <div className="flex items-center justify-center gap-2 py-6 text-sm text-muted"><Loader2 size={14} className="animate-spin" />{t("common.loading")}</div>
        )}
        {load.state === "failed" && (
          <div role="alert" className="px-3 py-4 text-sm text-danger" data-testid="wt-emoji-failed">{t("wt.emoji.loadFailed")}</div>
        )}
        {load.state === "ready" && shown.length === 0 && !own && (
          <div className="py-6 text-center text-sm text-muted" data-testid="wt-emoji-nothing">{t("common.nothingFound")}</div>
        )}
        {sections.map((section) => (
          <div key={section.id} role="rowgroup" data-testid={`wt-emoji-section-${section.id}`}>
            <div className="sticky top-0 bg-card px-3 pb-1 pt-2 text-[11px] font-semibold uppercase text-muted">{t(section.titleKey)}</div>
            <div className="grid grid-cols-9 gap-0.5 px-2 pb-2">
              {section.entries.map((e) => {
                const i = index++;
                const label = locale === "ru" ? e.ru : e.en;
                return (
                  <button key={`${section.id}-${e.value}`} type="button" ref={(el) => { cells.current[i] = el; }}
                    tabIndex={i === current ? 0 : -1} title={label} aria-label={label} data-testid="wt-emoji"
                    data-value={e.value} onClick={() => pick(e.value)} onFocus={() => setPosition(i)}
                    className="flex h-8 items-center justify-center rounded-md text-lg hover:bg-hover focus:bg-hover focus:outline-none">
                    {e.unicode}
                  </button>
                );
              })}
            </div>
          </div>
        ))}
      </div>
      <div className="border-t border-line px-3 py-2 text-[11px] text-muted">{t("wt.emoji.footer")}</div>
    </div>
  );
}
