// Fields of the block form. A field with a problem shows it and leaves the draft at its last
// acceptable value; its typed text follows the draft again when the value changes elsewhere.
import { useEffect, useId, useState, type ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { effectiveValue, type Block, type Effective, type ParsedConfig } from "../../lib/sshConfig/model";
import { valueProblem } from "../../lib/sshConfig/problems";

export function blockLabel(t: (k: string) => string, b: Block): string {
  if (b.kind === "global") return t("config.global");
  return `${b.kind === "host" ? "Host" : "Match"} ${b.patterns.join(" ")}`;
}

export function blockRef(t: (k: string, p?: Record<string, unknown>) => string, parsed: ParsedConfig, block: number, line: number): string {
  return t("config.form.blockRef", { block: blockLabel(t, parsed.blocks[block]), line: line + 1 });
}

export const inputClass = "h-8 w-full rounded-md border border-line bg-page px-2 font-mono text-sm outline-none focus:border-accent disabled:opacity-60";
export const monoChip = (text: string) => <code className="rounded bg-hover px-1 font-mono text-[12px]">{text}</code>;

/** The line under a field: inherited (muted) or overridden (amber), with the block it comes from. */
export function InheritanceLine({ parsed, effective }: { parsed: ParsedConfig; effective: Effective }) {
  const t = useT();
  const rich = useRichT();
  if (effective.kind !== "inherited" && effective.kind !== "overridden") return null;
  const params = { value: monoChip(effective.value), from: blockRef(t, parsed, effective.block, effective.line) };
  return effective.kind === "inherited"
    ? <div className="mt-1 text-xs text-muted" data-testid="config-inherited">{rich("config.form.inherited", params)}</div>
    : <div className="mt-1 text-xs text-warn" data-testid="config-overridden">{rich("config.form.overridden", params)}</div>;
}

export function FieldFrame({ label, htmlFor, children, wide }: { label: ReactNode; htmlFor?: string; children: ReactNode; wide?: boolean }) {
  return (
    <div className={wide ? "col-span-2" : ""}>
      <label htmlFor={htmlFor} className="mb-1 block text-xs font-medium">{label}</label>
      {children}
    </div>
  );
}

export function TextField({ parsed, index, keyName, label, placeholder, help, wide, disabled, numeric, onSet, testId }: {
  parsed: ParsedConfig; index: number; keyName: string; label: string; placeholder: string; help?: string; wide?: boolean;
  disabled?: boolean; numeric?: boolean; onSet: (value: string) => void; testId?: string;
}) {
  const t = useT();
  const id = useId();
  const effective = effectiveValue(parsed, index, keyName);
  const own = parsed.blocks[index].directives.find((d) => d.key === keyName);
  const value = own ? own.args.join(" ") : "";
  const [typed, setTyped] = useState(value);
  useEffect(() => {
    setTyped((cur) => (cur.trim() === value ? cur : value));
  }, [value]);
  const problem = valueProblem(keyName, typed);
  const inherited = effective.kind === "inherited" ? effective.value : null;
  return (
    <FieldFrame label={label} htmlFor={id} wide={wide}>
      <input id={id} value={typed} disabled={disabled} spellCheck={false} autoComplete="off" inputMode={numeric ? "numeric" : undefined}
        placeholder={inherited ?? placeholder} className={inputClass} data-testid={testId} aria-invalid={problem !== null}
        onChange={(e) => {
          setTyped(e.target.value);
          if (valueProblem(keyName, e.target.value) === null) onSet(e.target.value);
        }} />
      {problem !== null
        ? <div role="alert" className="mt-1 text-xs text-danger" data-testid={testId && `${testId}-problem`}>{t("config.form.notWritten", { problem: t(problem) })}</div>
        : <InheritanceLine parsed={parsed} effective={effective} />}
      {help && <div className="mt-1 text-xs text-muted">{help}</div>}
    </FieldFrame>
  );
}

export function YesNoField({ parsed, index, keyName, label, help, disabled, onSet }: {
  parsed: ParsedConfig; index: number; keyName: string; label: string; help: string; disabled?: boolean; onSet: (value: string) => void;
}) {
  const t = useT();
  const id = useId();
  const own = parsed.blocks[index].directives.find((d) => d.key === keyName);
  const current = own ? own.args.join(" ").toLowerCase() : "";
  const extra = current !== "" && current !== "yes" && current !== "no" ? current : null;
  return (
    <FieldFrame label={label} htmlFor={id}>
      <select id={id} value={current} disabled={disabled} onChange={(e) => onSet(e.target.value)}
        className="h-8 w-full rounded-md border border-line bg-page px-2 text-sm disabled:opacity-60">
        <option value="">{t("config.form.notSet")}</option>
        <option value="yes">yes</option>
        <option value="no">no</option>
        {extra && <option value={extra}>{extra}</option>}
      </select>
      <InheritanceLine parsed={parsed} effective={effectiveValue(parsed, index, keyName)} />
      <div className="mt-1 font-mono text-[11px] text-muted">{help}</div>
    </FieldFrame>
  );
}

export function Section({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="mt-6">
      <h4 className="text-xs font-bold uppercase tracking-wide text-muted">{title}</h4>
      {hint && <p className="mt-1 text-xs text-muted">{hint}</p>}
      <div className="mt-3">{children}</div>
    </section>
  );
}
