import * as Select from "@radix-ui/react-select";
import { Check, ChevronDown, Loader2, Pipette, SquareTerminal, Terminal as TerminalIcon } from "lucide-react";
import { useId, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { useOverlay } from "../../lib/overlayHooks";
import { workspaceStore } from "../../lib/workspace";
import { errorLine } from "../../lib/errors";
import {
  CUSTOM_COLOR_START, FONT_SUGGESTIONS, NAME_MAX, PRESETS, TAB_PALETTE, WT_DEFAULT_FONT, closeWtEditor, fontFaceText,
  formErrors, formKey, formToInput, hasErrors, hostOptionText, initialForm, oneLine, parseFontSize, saveWtProfile,
  wtStore, type EditorRequest, type ProfileForm, type WtScheme,
} from "../../lib/wt";
import { Button } from "../../components/ui";
import { Dialog } from "../../components/Dialog";
import { EmojiField } from "./EmojiPicker";
import { WtPreview } from "./WtPreview";

/** The open editor of the Windows Terminal store, if any; each request gets a fresh form. */
export default function WtEditorHost() {
  const request = useStore(wtStore, (s) => s.editor);
  if (!request) return null;
  return <ProfileEditor key={formKey(request)} request={request} />;
}

const inputClass = "h-8 w-full rounded-md border border-line bg-page px-2 text-sm outline-none focus:border-accent";
const monoInput = `${inputClass} font-mono`;

function Field({ label, htmlFor, error, children, hint }: { label: string; htmlFor?: string; error?: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div>
      <label htmlFor={htmlFor} className="mb-1 block text-xs font-medium text-muted">{label}</label>
      {children}
      {error ? <div role="alert" className="mt-1 text-xs text-danger">{error}</div> : hint}
    </div>
  );
}

function ProfileEditor({ request }: { request: EditorRequest }) {
  const t = useT();
  const hosts = useStore(workspaceStore, (s) => s.hosts?.hosts ?? []);
  const data = useStore(wtStore, (s) => s.data);
  const [form, setForm] = useState<ProfileForm>(() => initialForm(request, hosts));
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const ids = { name: useId(), host: useId(), command: useId(), dir: useId(), font: useId(), size: useId(), fonts: useId() };
  const errors = formErrors(form);
  const editing = request.profile !== null;
  const schemes = data?.schemes ?? [];
  const scheme = schemes.find((s) => s.name === form.colorScheme) ?? null;
  const update = (patch: Partial<ProfileForm>) => setForm((f) => ({ ...f, ...patch }));
  const close = () => { if (!saving) closeWtEditor(); };

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    const attempted = { ...form, attempted: true };
    setForm(attempted);
    if (saving || hasErrors(formErrors(attempted))) return;
    setSaving(true);
    setFailure(null);
    try {
      await saveWtProfile(formToInput(attempted, request.profile?.id ?? null));
      closeWtEditor();
    } catch (error) {
      setFailure(errorLine(error));
      setSaving(false);
    }
  };

  const size = parseFontSize(form.fontSize);
  const aliases = hosts.map((h) => h.alias);
  const hostMissing = form.host !== "" && !aliases.includes(form.host);
  const blocked = saving || (form.attempted && hasErrors(errors));

  return (
    <Dialog open onOpenChange={(open) => { if (!open) close(); }} width="5xl" closeButton={!saving} testId="wt-editor"
      title={editing ? t("wt.editor.titleEdit", { name: request.profile?.name ?? "" }) : t("wt.editor.titleNew")}
      description={t("wt.editor.description")}
      footer={(
        <>
          {failure && <div role="alert" className="mr-auto self-center text-sm text-danger" data-selectable data-testid="wt-editor-error">{failure}</div>}
          <Button onClick={close} disabled={saving} data-testid="wt-editor-cancel">{t("common.cancel")}</Button>
          <Button variant="solid" onClick={() => void save()} disabled={blocked} data-testid="wt-editor-save">
            {saving && <Loader2 size={14} className="animate-spin" />}
            {editing ? t("common.save") : t("wt.editor.create")}
          </Button>
        </>
      )}>
      <form onSubmit={save} className="grid gap-6 md:grid-cols-[1fr_20rem]">
        <div className="space-y-4">
          <fieldset>
            <legend className="mb-1 text-xs font-medium text-muted">{t("wt.editor.whatToRun")}</legend>
            <div role="radiogroup" className="grid grid-cols-2 gap-2">
              {(["ssh", "command"] as const).map((kind) => (
                <button key={kind} type="button" role="radio" aria-checked={form.kind === kind} data-testid={`wt-kind-${kind}`}
                  onClick={() => update({ kind })}
                  className={`flex items-start gap-2 rounded-lg border p-3 text-left ${form.kind === kind ? "border-accent bg-accent-soft" : "border-line hover:bg-hover"}`}>
                  {kind === "ssh" ? <SquareTerminal size={16} className="mt-0.5" /> : <TerminalIcon size={16} className="mt-0.5" />}
                  <span>
                    <span className="block text-sm font-medium">{t(kind === "ssh" ? "wt.editor.sshHost" : "wt.editor.command")}</span>
                    <span className="block text-xs text-muted">{t(kind === "ssh" ? "wt.editor.sshHostHint" : "wt.editor.commandHint")}</span>
                  </span>
                </button>
              ))}
            </div>
          </fieldset>

          {form.kind === "ssh" ? (
            <Field label={t("wt.editor.host")} htmlFor={ids.host}
              error={errors.host && t(errors.host)}
              hint={(
                <>
                  <div className={`mt-1 text-xs ${hostMissing && aliases.length > 0 ? "text-warn" : "text-muted"}`} data-testid="wt-host-hint">
                    {hostMissing && aliases.length > 0 ? t("wt.editor.hostGone", { host: form.host }) : t("wt.editor.hostHint")}
                  </div>
                  {data && data.sshPath === null && <div className="mt-1 text-xs text-warn" data-testid="wt-no-openssh">{t("wt.editor.noOpenSsh")}</div>}
                </>
              )}>
              <select id={ids.host} value={form.host} data-testid="wt-host" className={inputClass}
                onChange={(e) => {
                  const host = e.target.value;
                  update(form.nameTouched ? { host } : { host, name: host });
                }}>
                {!aliases.includes(form.host) && <option value={form.host}>{form.host || t("wt.editor.choose")}</option>}
                {hosts.map((h) => <option key={h.alias} value={h.alias}>{hostOptionText(h)}</option>)}
              </select>
            </Field>
          ) : (
            <>
              <Field label={t("wt.editor.command")} htmlFor={ids.command} error={errors.command && t(errors.command)}>
                <input id={ids.command} value={form.commandline} className={monoInput} spellCheck={false} data-testid="wt-command"
                  onChange={(e) => update({ commandline: oneLine(e.target.value) })} />
                <div className="mt-1.5 flex flex-wrap gap-1.5">
                  {PRESETS.map((p) => {
                    const label = p.labelKey ? t(p.labelKey) : p.label;
                    const on = form.commandline === p.command;
                    return (
                      <button key={p.command} type="button" aria-pressed={on} data-testid={`wt-preset-${p.label}`}
                        onClick={() => update(form.nameTouched ? { commandline: p.command } : { commandline: p.command, name: label })}
                        className={`rounded-md border px-2 py-0.5 text-xs ${on ? "border-accent bg-accent-soft text-accent-text" : "border-line hover:bg-hover"}`}>
                        {label}
                      </button>
                    );
                  })}
                </div>
              </Field>
              <Field label={t("wt.editor.startDir")} htmlFor={ids.dir}>
                <input id={ids.dir} value={form.startingDirectory} className={monoInput} placeholder="%USERPROFILE%" spellCheck={false}
                  data-testid="wt-start-dir" onChange={(e) => update({ startingDirectory: oneLine(e.target.value) })} />
              </Field>
            </>
          )}

          <div className="grid grid-cols-[1fr_auto] gap-3">
            <Field label={t("wt.editor.menuName")} htmlFor={ids.name}
              error={errors.name && t(errors.name, { count: NAME_MAX })}>
              <input id={ids.name} value={form.name} maxLength={NAME_MAX} className={inputClass} data-testid="wt-name"
                onChange={(e) => update({ name: e.target.value, nameTouched: true })} />
            </Field>
            <Field label={t("wt.editor.icon")}>
              <EmojiField value={form.icon} onChange={(icon) => update({ icon })} />
            </Field>
          </div>

          <Field label={t("wt.editor.scheme")}
            hint={scheme?.source === "user" ? <div className="mt-1 text-xs text-muted" data-testid="wt-user-scheme">{t("wt.editor.userScheme")}</div> : undefined}>
            <SchemeSelect schemes={schemes} value={form.colorScheme} onChange={(colorScheme) => update({ colorScheme })} />
          </Field>

          <Field label={t("wt.editor.tabColor")}>
            <TabColorPicker value={form.tabColor} onChange={(tabColor) => update({ tabColor })} />
          </Field>

          <div className="grid grid-cols-[1fr_7rem] gap-3">
            <Field label={t("wt.editor.font")} htmlFor={ids.font}>
              <input id={ids.font} list={ids.fonts} value={form.fontFace} className={inputClass} data-testid="wt-font"
                placeholder={t("wt.editor.fontPlaceholder", { font: WT_DEFAULT_FONT })}
                onChange={(e) => update({ fontFace: fontFaceText(e.target.value) })} />
              <datalist id={ids.fonts}>{FONT_SUGGESTIONS.map((f) => <option key={f} value={f} />)}</datalist>
            </Field>
            <Field label={t("wt.editor.size")} htmlFor={ids.size} error={errors.fontSize && t(errors.fontSize)}>
              <input id={ids.size} value={form.fontSize} inputMode="decimal" placeholder="12" className={inputClass} data-testid="wt-size"
                onChange={(e) => update({ fontSize: e.target.value.replace(",", ".") })} />
            </Field>
          </div>
          <button type="submit" hidden />
        </div>

        <div className="md:sticky md:top-0 md:self-start">
          <div className="mb-1 text-xs font-medium text-muted">{t("wt.editor.preview")}</div>
          <WtPreview scheme={scheme} profile={{
            kind: form.kind, name: form.name, host: form.host, commandline: form.commandline, icon: form.icon,
            tabColor: form.tabColor, fontFace: form.fontFace.trim() || null, fontSize: typeof size === "number" ? size : null,
          }} />
          <p className="mt-2 text-xs text-muted">{t("wt.editor.previewHint")}</p>
        </div>
      </form>
    </Dialog>
  );
}

function Strip({ scheme }: { scheme: WtScheme }) {
  return (
    <span className="inline-flex shrink-0 gap-px rounded px-1 py-0.5" style={{ background: scheme.background }} aria-hidden="true">
      {(["red", "green", "yellow", "blue", "purple", "cyan"] as const).map((k) => (
        <span key={k} className="h-2.5 w-1.5 rounded-sm" style={{ background: scheme[k] }} />
      ))}
    </span>
  );
}

const DEFAULT_VALUE = "__wt_default__";

function SchemeSelect({ schemes, value, onChange }: { schemes: WtScheme[]; value: string | null; onChange: (v: string | null) => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  useOverlay(open);
  const chosen = schemes.find((s) => s.name === value) ?? null;
  const groups: { source: WtScheme["source"]; title: string }[] = [
    { source: "ovd", title: t("wt.editor.sourceApp") },
    { source: "builtin", title: "Windows Terminal" },
    { source: "user", title: t("wt.editor.sourceUser") },
  ];
  return (
    <Select.Root value={value ?? DEFAULT_VALUE} open={open} onOpenChange={setOpen}
      onValueChange={(v) => onChange(v === DEFAULT_VALUE ? null : v)}>
      <Select.Trigger className={`${inputClass} flex items-center gap-2`} data-testid="wt-scheme" aria-label={t("wt.editor.scheme")}>
        {chosen && <Strip scheme={chosen} />}
        <span className="min-w-0 flex-1 truncate text-left">{value === null ? t("wt.editor.defaultScheme") : value}</span>
        <ChevronDown size={14} className="text-muted" />
      </Select.Trigger>
      <Select.Portal>
        <Select.Content position="popper" sideOffset={4} className="z-50 max-h-80 min-w-[16rem] overflow-hidden rounded-lg border border-line bg-card text-fg shadow-xl">
          <Select.Viewport className="p-1">
            <Select.Item value={DEFAULT_VALUE} className="flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover">
              <Select.ItemText>{t("wt.editor.defaultScheme")}</Select.ItemText>
            </Select.Item>
            {groups.map((g) => {
              const list = schemes.filter((s) => s.source === g.source);
              if (list.length === 0) return null;
              return (
                <Select.Group key={g.source}>
                  <Select.Label className="px-2 pb-1 pt-2 text-[11px] font-semibold uppercase text-muted">{g.title}</Select.Label>
                  {list.map((s) => (
                    <Select.Item key={s.name} value={s.name} data-testid="wt-scheme-option"
                      className="flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-hover">
                      <Strip scheme={s} />
                      <Select.ItemText>{s.name}</Select.ItemText>
                      <Select.ItemIndicator className="ml-auto"><Check size={14} /></Select.ItemIndicator>
                    </Select.Item>
                  ))}
                </Select.Group>
              );
            })}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

function TabColorPicker({ value, onChange }: { value: string | null; onChange: (v: string | null) => void }) {
  const t = useT();
  const picker = useRef<HTMLInputElement>(null);
  const inPalette = value !== null && TAB_PALETTE.some((c) => c.color === value);
  const custom = value !== null && !inPalette ? value : null;
  const swatch = (on: boolean) =>
    `relative h-6 w-6 rounded-full border ${on ? "ring-2 ring-accent ring-offset-2 ring-offset-card" : "border-line"}`;
  return (
    <div role="radiogroup" aria-label={t("wt.editor.tabColor")} className="flex flex-wrap items-center gap-2" data-testid="wt-tab-colors">
      <button type="button" role="radio" aria-checked={value === null} title={t("wt.editor.noColor")} aria-label={t("wt.editor.noColor")}
        onClick={() => onChange(null)} className={`${swatch(value === null)} bg-[linear-gradient(135deg,transparent_45%,#ef4444_45%,#ef4444_55%,transparent_55%)]`}
        data-testid="wt-tab-none" />
      {TAB_PALETTE.map((c) => (
        <button key={c.name} type="button" role="radio" aria-checked={value === c.color} title={t(`colors.${c.name}`)}
          aria-label={t(`colors.${c.name}`)} onClick={() => onChange(c.color)} className={swatch(value === c.color)}
          style={{ background: c.color }} data-testid={`wt-tab-${c.name}`} />
      ))}
      <button type="button" role="radio" aria-checked={custom !== null}
        title={custom ? t("wt.editor.customColorValue", { value: custom }) : t("wt.editor.customColor")}
        aria-label={custom ? t("wt.editor.customColorValue", { value: custom }) : t("wt.editor.customColor")}
        onClick={() => picker.current?.click()} className={`${swatch(custom !== null)} flex items-center justify-center`}
        style={custom ? { background: custom } : undefined} data-testid="wt-tab-custom">
        {!custom && <Pipette size={12} className="text-muted" />}
      </button>
      <input ref={picker} type="color" className="sr-only" tabIndex={-1} aria-hidden="true" value={(custom ?? CUSTOM_COLOR_START).toLowerCase()}
        data-testid="wt-tab-custom-input" onChange={(e) => onChange(e.target.value.toUpperCase())} />
    </div>
  );
}
