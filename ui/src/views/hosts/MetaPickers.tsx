import { Check, Server } from "lucide-react";
import { useRef } from "react";
import { useT } from "../../i18n/i18n";
import { contrastText, OS_PICKER_ORDER, osInfo, PALETTE } from "../../lib/hostRules";

export function osName(t: (k: string) => string, id: string | null): string {
  if (!id) return "";
  return id === "generic" ? t("hosts.os.generic") : osInfo(id)?.label ?? id;
}

/** A tile in a colour (or the OS colour), with the OS mark; muted with a border when it has no colour. */
export function OsTile({ os, color, size = "1.5rem" }: { os: string | null; color: string | null; size?: string }) {
  const info = osInfo(os);
  const background = color ?? info?.color ?? null;
  return (
    <span className={`inline-flex shrink-0 items-center justify-center rounded-md font-mono text-[10px] font-bold ${background ? "" : "border border-line bg-hover text-muted"}`}
      style={{ width: size, height: size, ...(background ? { background, color: contrastText(background) } : {}) }}>
      {info?.mark ? info.mark : <Server size={12} />}
    </span>
  );
}

/** "Automatic" (the guess) and the sixteen systems in picker order. */
export function OsPicker({ value, guess, color, columns, onChange, disabled }: {
  value: string | null; guess: string | null; color: string | null; columns: 2 | 3; onChange: (os: string | null) => void; disabled?: boolean;
}) {
  const t = useT();
  const options: (string | null)[] = [null, ...OS_PICKER_ORDER];
  return (
    <div role="radiogroup" aria-label={t("hosts.meta.os")} className={`grid gap-1 ${columns === 3 ? "grid-cols-3" : "grid-cols-2"}`} data-testid="os-picker">
      {options.map((id) => {
        const on = value === id;
        return (
          <button key={id ?? "auto"} type="button" role="radio" aria-checked={on} disabled={disabled} onClick={() => onChange(id)}
            data-testid={`os-${id ?? "auto"}`}
            className={`flex items-center gap-2 rounded-md border px-2 py-1.5 text-left text-sm ${on ? "border-accent bg-accent-soft" : "border-line hover:bg-hover"}`}>
            <OsTile os={id ?? guess} color={color} />
            <span className="min-w-0">
              <span className="block truncate" title={id === null ? t("hosts.meta.auto") : osName(t, id)}>{id === null ? t("hosts.meta.auto") : osName(t, id)}</span>
              {id === null && <span className="block truncate text-[11px] text-muted">{guess ? t("hosts.meta.guessed", { os: osName(t, guess) }) : t("hosts.meta.unknown")}</span>}
            </span>
          </button>
        );
      })}
    </div>
  );
}

/** None, the eleven palette colours and a custom colour from the system's chooser. */
export function ColorPicker({ value, noneLabel, label, onChange, disabled }: {
  value: string | null; noneLabel: string; label: string; onChange: (color: string | null) => void; disabled?: boolean;
}) {
  const t = useT();
  const input = useRef<HTMLInputElement | null>(null);
  const upper = value?.toUpperCase() ?? null;
  const custom = upper !== null && !PALETTE.some(([, c]) => c === upper);
  const swatch = "relative flex h-7 w-7 items-center justify-center rounded-full border";
  return (
    <div role="radiogroup" aria-label={label} className="flex flex-wrap items-center gap-1.5" data-testid="color-picker">
      <button type="button" role="radio" aria-checked={value === null} title={noneLabel} aria-label={noneLabel} disabled={disabled}
        onClick={() => onChange(null)} className={`${swatch} border-line bg-page ${value === null ? "ring-2 ring-accent" : ""}`} data-testid="color-none">
        <span className="absolute h-px w-5 rotate-45 bg-muted" />
      </button>
      {PALETTE.map(([name, c]) => (
        <button key={name} type="button" role="radio" aria-checked={upper === c} title={t(`colors.${name}`)} aria-label={t(`colors.${name}`)}
          disabled={disabled} onClick={() => onChange(c)} data-testid={`color-${name}`}
          className={`${swatch} border-transparent ${upper === c ? "ring-2 ring-accent" : ""}`} style={{ background: c }}>
          {upper === c && <Check size={13} style={{ color: contrastText(c) }} />}
        </button>
      ))}
      <button type="button" role="radio" aria-checked={custom} title={t("hosts.meta.customColor")} aria-label={t("hosts.meta.customColor")}
        disabled={disabled} onClick={() => input.current?.click()} data-testid="color-custom"
        className={`${swatch} border-transparent ${custom ? "ring-2 ring-accent" : ""}`}
        style={{ background: custom ? value! : "conic-gradient(#e5484d, #ffc53d, #46a758, #00a2c7, #3e63dd, #d6409f, #e5484d)" }}>
        {custom && <Check size={13} style={{ color: contrastText(value) }} />}
        <input ref={input} type="color" tabIndex={-1} aria-hidden className="absolute h-0 w-0 opacity-0" value={custom ? value! : "#3e63dd"}
          onChange={(e) => onChange(e.target.value.toUpperCase())} />
      </button>
    </div>
  );
}
