import { useId, useRef, type KeyboardEvent, type ReactNode } from "react";

export function Button({
  children, variant = "outline", small, className = "", ...rest
}: React.ButtonHTMLAttributes<HTMLButtonElement> & { variant?: "solid" | "outline" | "ghost"; small?: boolean }) {
  const look =
    variant === "solid"
      ? "bg-accent text-white hover:brightness-110"
      : variant === "ghost"
        ? "hover:bg-hover"
        : "border border-line bg-card hover:bg-hover";
  return (
    <button
      type="button"
      className={`inline-flex items-center justify-center gap-1.5 rounded-md ${small ? "h-7 px-2 text-xs" : "h-8 px-3 text-sm"} font-medium disabled:opacity-50 ${look} ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

export function SectionHeader({ title, description, actions }: { title: ReactNode; description?: ReactNode; actions?: ReactNode }) {
  return (
    <div className="mb-6 flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <h2 className="text-xl font-semibold">{title}</h2>
        {description && <p className="mt-1 text-sm text-muted">{description}</p>}
      </div>
      {actions}
    </div>
  );
}

export function SubHeading({ children, aside }: { children: ReactNode; aside?: ReactNode }) {
  return (
    <div className="mb-2 mt-6 flex items-baseline justify-between gap-3">
      <h3 className="text-sm font-semibold">{children}</h3>
      {aside !== undefined && <span className="text-sm text-muted">{aside}</span>}
    </div>
  );
}

export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <div className={`rounded-xl border border-line bg-card ${className}`}>{children}</div>;
}

export function Row({ label, hint, control }: { label: ReactNode; hint?: ReactNode; control: (hintId?: string) => ReactNode }) {
  const hintId = useId();
  return (
    <div className="flex flex-wrap items-center gap-x-6 gap-y-2 px-4 py-3">
      <div className="min-w-[12rem] flex-1">
        <div className="text-sm font-medium">{label}</div>
        {hint && <div id={hintId} className="mt-0.5 text-xs text-muted">{hint}</div>}
      </div>
      {control(hint ? hintId : undefined)}
    </div>
  );
}

export function InlineError({ text, detail, testId }: { text: string; detail?: string; testId?: string }) {
  return (
    <div role="alert" data-testid={testId} className="mt-2 text-sm text-danger" data-selectable>
      <div>{text}</div>
      {detail && <div className="mt-0.5 font-mono text-xs">{detail}</div>}
    </div>
  );
}

export function Badge({ children, tone = "info" }: { children: ReactNode; tone?: "ok" | "info" | "warn" | "brand" | "muted" | "danger" }) {
  const look = {
    ok: "bg-green-500/15 text-ok",
    info: "bg-sky-500/15 text-info",
    warn: "bg-amber-500/15 text-warn",
    brand: "bg-accent-soft text-accent-text",
    muted: "bg-hover text-muted",
    danger: "bg-red-500/15 text-danger",
  }[tone];
  return <span className={`inline-flex items-center rounded-full px-2 py-0.5 text-[11px] font-medium ${look}`}>{children}</span>;
}


/** Arrow keys move a radio group's choice (wrapping) and focus the newly chosen option. */
export function useRovingChoice<T>(options: readonly T[], value: T, choose: (v: T) => void) {
  const refs = useRef<(HTMLElement | null)[]>([]);
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.key === "ArrowLeft" || event.key === "ArrowUp" ? -1
      : event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : 0;
    if (!step) return;
    event.preventDefault();
    const index = Math.max(0, options.indexOf(value));
    const next = (index + step + options.length) % options.length;
    choose(options[next]);
    // Focus after the new choice is drawn.
    requestAnimationFrame(() => refs.current[next]?.focus());
  };
  const register = (index: number) => (el: HTMLElement | null) => {
    refs.current[index] = el;
  };
  return { onKeyDown, register };
}

export interface SegmentOption<T extends string> {
  value: T;
  label: ReactNode;
  title?: string;
  lang?: string;
  testId?: string;
}

export function SegmentedControl<T extends string>({
  options, value, onChange, label, small, testId,
}: { options: SegmentOption<T>[]; value: T; onChange: (v: T) => void; label: string; small?: boolean; testId?: string }) {
  const values = options.map((o) => o.value);
  const { onKeyDown, register } = useRovingChoice(values, value, onChange);
  return (
    <div role="radiogroup" aria-label={label} data-testid={testId} onKeyDown={onKeyDown}
      className="inline-flex rounded-lg border border-line bg-page p-0.5">
      {options.map((o, i) => {
        const on = o.value === value;
        return (
          <button
            key={o.value}
            ref={register(i)}
            type="button"
            role="radio"
            aria-checked={on}
            tabIndex={on ? 0 : -1}
            title={o.title}
            lang={o.lang}
            data-testid={o.testId}
            onClick={() => onChange(o.value)}
            className={`rounded-md ${small ? "px-2 py-0.5 text-xs" : "px-3 py-1 text-sm"} ${on ? "bg-card font-medium shadow-sm" : "text-muted hover:text-fg"}`}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}
