import { useEffect, useRef, type KeyboardEvent } from "react";
import { useT } from "../../i18n/i18n";

const LINE_PX = 20;
const SAMPLE = "Host my-server\n    HostName 203.0.113.10\n    User root\n    IdentityFile ~/.ssh/id_ed25519";

/** What Enter inserts: the current line's indent, or four spaces after a Host or Match header without indent. */
export function enterInsertion(text: string, caret: number): string {
  const lineStart = text.lastIndexOf("\n", caret - 1) + 1;
  const upToCaret = text.slice(lineStart, caret);
  const indent = /^[ \t]*/.exec(text.slice(lineStart))![0];
  if (indent === "" && /^(host|match)\s/i.test(upToCaret)) return "\n    ";
  return `\n${indent}`;
}

export function ConfigText({ text, loaded, onChange, reveal }: {
  text: string; loaded: boolean; onChange: (text: string) => void; reveal: { line: number; seq: number } | null;
}) {
  const t = useT();
  const area = useRef<HTMLTextAreaElement | null>(null);
  const gutter = useRef<HTMLDivElement | null>(null);
  const lines = text.split("\n").length;

  useEffect(() => {
    const ta = area.current;
    if (!reveal || !ta) return;
    const offset = text.split("\n").slice(0, reveal.line).reduce((n, l) => n + l.length + 1, 0);
    ta.focus();
    ta.setSelectionRange(offset, offset);
    ta.scrollTop = Math.max(0, reveal.line * LINE_PX - ta.clientHeight / 3);
    if (gutter.current) gutter.current.scrollTop = ta.scrollTop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reveal?.seq]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
    const ta = e.currentTarget;
    e.preventDefault();
    const insert = enterInsertion(ta.value, ta.selectionStart);
    // Through the text area's own editing, so that undo works.
    if (!document.execCommand?.("insertText", false, insert)) {
      const { selectionStart: s, selectionEnd: end, value } = ta;
      onChange(value.slice(0, s) + insert + value.slice(end));
      requestAnimationFrame(() => ta.setSelectionRange(s + insert.length, s + insert.length));
    }
  };

  return (
    <div className="flex min-h-0 flex-1 overflow-hidden rounded-lg border border-line bg-page font-mono text-[13px] leading-5">
      <div ref={gutter} aria-hidden className="w-12 shrink-0 select-none overflow-hidden border-r border-line py-2 pr-2 text-right text-muted">
        {Array.from({ length: lines }, (_, i) => <div key={i}>{i + 1}</div>)}
      </div>
      <textarea ref={area} value={text} wrap="off" spellCheck={false} autoCapitalize="off" autoComplete="off"
        aria-label={t("config.editor.content")} placeholder={loaded ? SAMPLE : t("config.form.reading")} readOnly={!loaded}
        onChange={(e) => onChange(e.target.value)} onKeyDown={onKeyDown} data-testid="config-text"
        onScroll={(e) => { if (gutter.current) gutter.current.scrollTop = e.currentTarget.scrollTop; }}
        className="min-h-0 flex-1 resize-none overflow-auto whitespace-pre bg-transparent px-3 py-2 outline-none" />
    </div>
  );
}
