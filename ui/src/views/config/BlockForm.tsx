import { Copy, FileText, Trash2, X } from "lucide-react";
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import { useRichT } from "../../i18n/rich";
import { blockAlias, blockText, isPlainPattern, splitArgs, writeArgs, type ParsedConfig } from "../../lib/sshConfig/model";
import {
  appendParameter, deleteBlock, deleteLine, duplicateBlock, renamePatterns, setLineValue, setValue, setValues,
} from "../../lib/sshConfig/edits";
import { FIELD_KEYS, otherValueProblem, parameterNameProblem, patternsProblem, splitPatterns } from "../../lib/sshConfig/problems";
import { Button } from "../../components/ui";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { blockLabel, inputClass, monoChip, Section, TextField, YesNoField } from "./fields";
import { IdentityFiles } from "./IdentityFiles";

const SUGGESTIONS = ["Compression", "LocalForward", "RemoteForward", "DynamicForward", "ProxyCommand", "StrictHostKeyChecking",
  "UserKnownHostsFile", "SetEnv", "SendEnv", "RequestTTY", "RemoteCommand", "LogLevel", "Include"];

export interface BlockFormProps {
  parsed: ParsedConfig;
  index: number;
  draft: string;
  /** A new draft, and the block to select when the edit moved it (duplicate). */
  onChange: (text: string, select?: number) => void;
  focusPatterns?: boolean;
  onFocused?: () => void;
  disabled?: boolean;
  extra?: ReactNode;
  /** Only in the editor: "Open in file" and "Duplicate". */
  onOpenInFile?: (line: number) => void;
}

export function BlockForm({ parsed, index, draft, onChange, focusPatterns, onFocused, disabled, extra, onOpenInFile }: BlockFormProps) {
  const t = useT();
  const rich = useRichT();
  const block = parsed.blocks[index];
  const [deleting, setDeleting] = useState(false);
  const label = blockLabel(t, block);
  const firstLine = block.header ?? block.directives[0]?.line ?? 0;
  const preview = blockText(parsed, index);

  if (block.kind === "match") {
    return (
      <div className="max-w-[48rem]" data-testid="config-block-form">
        <div className="font-mono text-sm font-semibold">{label}</div>
        <p className="mt-1 text-sm text-muted">{t("config.form.matchHint")}</p>
        {onOpenInFile && <Button small className="mt-3" onClick={() => onOpenInFile(firstLine)}><FileText size={13} />{t("config.form.openInFile")}</Button>}
        <pre className="mt-4 overflow-x-auto rounded-lg border border-line bg-page p-3 font-mono text-xs" data-selectable>{preview}</pre>
      </div>
    );
  }

  const alias = blockAlias(block);
  const set = (key: string) => (value: string) => onChange(setValue(draft, index, key, value));
  const hint = block.kind === "global" ? t("config.form.globalHint")
    : alias === null ? t("config.form.patternHint") : rich("config.form.connectAs", { alias: monoChip(alias) });

  return (
    <div className="max-w-[48rem]" data-testid="config-block-form">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="truncate font-mono text-sm font-semibold" title={label} data-testid="config-block-label">{label}</div>
          <p className="mt-1 text-xs text-muted">{hint}</p>
        </div>
        {onOpenInFile && <Button small onClick={() => onOpenInFile(firstLine)} data-testid="config-open-in-file"><FileText size={13} />{t("config.form.openInFile")}</Button>}
        {block.kind === "host" && onOpenInFile && (
          <Button small disabled={disabled} aria-label={t("config.form.duplicateBlock")} title={t("config.form.duplicateShort")}
            onClick={() => { const r = duplicateBlock(draft, index); onChange(r.text, r.index); }} data-testid="config-duplicate"><Copy size={13} /></Button>
        )}
        {block.kind === "host" && (
          <Button small disabled={disabled} className="text-danger" onClick={() => setDeleting(true)} data-testid="config-delete-block">
            <Trash2 size={13} />{t("config.form.deleteBlock")}
          </Button>
        )}
      </div>

      {block.kind === "host" && (
        <Section title={t("config.form.sectionHost")}>
          <PatternsField parsed={parsed} index={index} disabled={disabled} focus={focusPatterns} onFocused={onFocused}
            onSet={(patterns) => onChange(renamePatterns(draft, index, patterns))} />
        </Section>
      )}

      <Section title={t("config.form.sectionConnection")}>
        <div className="grid grid-cols-2 gap-3">
          <TextField parsed={parsed} index={index} keyName="hostname" label={t("config.form.hostname")} placeholder={alias ?? "203.0.113.10"}
            help={alias ? t("config.form.hostnameHelp") : undefined} disabled={disabled} onSet={set("hostname")} testId="config-hostname" />
          <TextField parsed={parsed} index={index} keyName="port" label={t("config.form.port")} placeholder="22" numeric disabled={disabled}
            onSet={set("port")} testId="config-port" />
          <TextField parsed={parsed} index={index} keyName="user" label={t("config.form.user")} placeholder="" wide
            help={t("config.form.userHelp")} disabled={disabled} onSet={set("user")} testId="config-user" />
        </div>
      </Section>

      {extra}

      <Section title={t("config.form.sectionAuth")}>
        <IdentityFiles parsed={parsed} index={index} disabled={disabled} onSet={(values) => onChange(setValues(draft, index, "identityfile", values))} />
        <div className="mt-4 grid grid-cols-3 gap-3">
          <YesNoField parsed={parsed} index={index} keyName="identitiesonly" label={t("config.form.identitiesOnly")} help="IdentitiesOnly" disabled={disabled} onSet={set("identitiesonly")} />
          <YesNoField parsed={parsed} index={index} keyName="addkeystoagent" label={t("config.form.addKeysToAgent")} help="AddKeysToAgent" disabled={disabled} onSet={set("addkeystoagent")} />
          <YesNoField parsed={parsed} index={index} keyName="forwardagent" label={t("config.form.forwardAgent")} help="ForwardAgent" disabled={disabled} onSet={set("forwardagent")} />
        </div>
      </Section>

      <Section title={t("config.form.sectionNetwork")}>
        <div className="grid grid-cols-3 gap-3">
          <div className="col-span-3">
            <TextField parsed={parsed} index={index} keyName="proxyjump" label={t("config.form.proxyJump")} placeholder="bastion"
              help={t("config.form.proxyJumpHelp")} disabled={disabled} onSet={set("proxyjump")} />
          </div>
          <TextField parsed={parsed} index={index} keyName="serveraliveinterval" label={t("config.form.keepalive")} placeholder="0" numeric disabled={disabled} onSet={set("serveraliveinterval")} />
          <TextField parsed={parsed} index={index} keyName="serveralivecountmax" label={t("config.form.countMax")} placeholder="3" numeric disabled={disabled} onSet={set("serveralivecountmax")} />
          <TextField parsed={parsed} index={index} keyName="connecttimeout" label={t("config.form.connectTimeout")} placeholder="—" numeric disabled={disabled} onSet={set("connecttimeout")} />
        </div>
      </Section>

      <Section title={t("config.form.sectionOther")} hint={t("config.form.sectionOtherHint")}>
        <OtherParameters parsed={parsed} index={index} draft={draft} disabled={disabled} onChange={onChange} />
      </Section>

      <Section title={t("config.form.sectionPreview")}>
        {preview
          ? <pre aria-label={t("config.form.previewLabel")} className="overflow-x-auto rounded-lg border border-line bg-page p-3 font-mono text-xs" data-selectable data-testid="config-preview">{preview}</pre>
          : <div className="text-sm text-muted">{t("config.form.emptyBlock")}</div>}
      </Section>

      <ConfirmDialog open={deleting} title={t("config.form.deleteTitle", { block: label })} confirm={t("config.form.deleteBlock")}
        onCancel={() => setDeleting(false)} testId="config-delete-dialog"
        onConfirm={() => { setDeleting(false); onChange(deleteBlock(draft, index)); }}>
        <p className="text-sm">{t("config.form.deleteText")}</p>
      </ConfirmDialog>
    </div>
  );
}

function PatternsField({ parsed, index, disabled, focus, onFocused, onSet }: {
  parsed: ParsedConfig; index: number; disabled?: boolean; focus?: boolean; onFocused?: () => void; onSet: (patterns: string[]) => void;
}) {
  const t = useT();
  const rich = useRichT();
  const id = useId();
  const ref = useRef<HTMLInputElement | null>(null);
  const value = parsed.blocks[index].patterns.join(" ");
  const [typed, setTyped] = useState(value);
  useEffect(() => {
    setTyped((cur) => (splitPatterns(cur).join(" ") === value ? cur : value));
  }, [value]);
  useEffect(() => {
    if (!focus) return;
    ref.current?.focus();
    ref.current?.select();
    onFocused?.();
  }, [focus, onFocused]);
  const problem = patternsProblem(typed);
  const duplicates = problem ? [] : parsed.blocks[index].patterns.filter(isPlainPattern).flatMap((p) => {
    const other = parsed.blocks.findIndex((b, i) => i !== index && b.kind === "host" && b.patterns.includes(p));
    return other < 0 ? [] : [{ alias: p, block: other }];
  });
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-xs font-medium">{t("config.form.patterns")}</label>
      <input id={id} ref={ref} value={typed} disabled={disabled} spellCheck={false} autoComplete="off" className={inputClass}
        data-testid="config-patterns" aria-invalid={problem !== null}
        onChange={(e) => {
          setTyped(e.target.value);
          if (patternsProblem(e.target.value) === null) onSet(splitPatterns(e.target.value));
        }} />
      {problem && <div role="alert" className="mt-1 text-xs text-danger" data-testid="config-patterns-problem">{t(problem)}</div>}
      {duplicates.map((d) => (
        <div key={d.alias} className="mt-1 text-xs text-warn">
          {t("config.form.duplicate", { alias: d.alias, block: blockLabel(t, parsed.blocks[d.block]), line: (parsed.blocks[d.block].header ?? 0) + 1 })}
        </div>
      ))}
      <div className="mt-1 text-xs text-muted">
        {rich("config.form.patternsHint", {
          ssh: monoChip(t("config.form.patternsSsh")), star: monoChip("*"), question: monoChip("?"), not: monoChip(t("config.form.patternsNot")),
        })}
      </div>
    </div>
  );
}

function OtherParameters({ parsed, index, draft, disabled, onChange }: {
  parsed: ParsedConfig; index: number; draft: string; disabled?: boolean; onChange: (text: string) => void;
}) {
  const t = useT();
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [tried, setTried] = useState(false);
  const others = parsed.blocks[index].directives.filter((d) => !FIELD_KEYS.has(d.key));
  const problem = tried ? parameterNameProblem(name) ?? otherValueProblem(value) : null;
  const add = () => {
    setTried(true);
    if (parameterNameProblem(name) !== null || otherValueProblem(value) !== null) return;
    onChange(appendParameter(draft, index, name, value));
    setName("");
    setValue("");
    setTried(false);
  };
  return (
    <div>
      {others.length === 0 ? <div className="text-sm text-muted">{t("config.form.noOther")}</div> : (
        <ul className="space-y-1.5">
          {others.map((d) => (
            <li key={d.line} className="flex items-center gap-2">
              <code className="w-44 shrink-0 truncate font-mono text-xs" title={d.keyRaw}>{d.keyRaw}</code>
              <OtherValue line={d.line} value={writeArgs(d.args)} label={t("config.form.valueOf", { key: d.keyRaw })} disabled={disabled}
                onSet={(v) => onChange(setLineValue(draft, d.line, v))} />
              <button type="button" disabled={disabled} aria-label={t("config.form.deleteKey", { key: d.keyRaw })} title={t("config.form.deleteLine")}
                onClick={() => onChange(deleteLine(draft, d.line))} className="rounded p-1 text-muted hover:bg-hover hover:text-fg"><X size={13} /></button>
            </li>
          ))}
        </ul>
      )}
      <div className="mt-4 rounded-lg border border-dashed border-line p-3">
        <div className="mb-2 text-xs font-medium">{t("config.form.newParam")}</div>
        <div className="flex items-start gap-2">
          <div className="w-44 shrink-0">
            <input list="tv-config-params" value={name} disabled={disabled} onChange={(e) => setName(e.target.value)} aria-label={t("config.form.param")}
              placeholder="Compression" spellCheck={false} autoComplete="off" className={inputClass} data-testid="config-new-param" />
            <datalist id="tv-config-params">{SUGGESTIONS.map((s) => <option key={s} value={s} />)}</datalist>
          </div>
          <input value={value} disabled={disabled} onChange={(e) => setValue(e.target.value.replace(/[\r\n]/g, ""))} aria-label={t("config.form.value")}
            placeholder="yes" spellCheck={false} autoComplete="off" className={inputClass} data-testid="config-new-value"
            onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); add(); } }} />
          <Button small disabled={disabled || name.trim() === ""} onClick={add} data-testid="config-new-add">{t("common.add")}</Button>
        </div>
        {problem && <div role="alert" className="mt-1 text-xs text-danger">{t(problem)}</div>}
      </div>
    </div>
  );
}

function OtherValue({ line, value, label, disabled, onSet }: { line: number; value: string; label: string; disabled?: boolean; onSet: (v: string) => void }) {
  const t = useT();
  const [typed, setTyped] = useState(value);
  useEffect(() => {
    setTyped((cur) => (writeArgs(splitArgs(cur)) === value ? cur : value));
  }, [value, line]);
  const problem = otherValueProblem(typed);
  return (
    <div className="min-w-0 flex-1">
      <input value={typed} disabled={disabled} aria-label={label} spellCheck={false} autoComplete="off" className={inputClass}
        onChange={(e) => {
          setTyped(e.target.value);
          if (otherValueProblem(e.target.value) === null) onSet(e.target.value);
        }} />
      {problem && <div role="alert" className="mt-1 text-xs text-danger">{t(problem)}</div>}
    </div>
  );
}
