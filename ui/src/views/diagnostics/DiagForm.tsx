import * as RSwitch from "@radix-ui/react-switch";
import { AlertTriangle, Loader2, Play, Search, Square } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { canStartDiagRun, diagStore, hostOf, isActive, resolveTarget, setDiagForm, setDiagTarget, startDiagRun, stopDiagRun } from "../../lib/diag/store";
import { clampNumber, INTERVALS, intervalText, LIMITS, MAX_RUNS, targetProblem, type DiagForm as Form } from "../../lib/diag/rules";
import { notSupported } from "../../lib/hostRules";
import { Button } from "../../components/ui";
import { TargetField } from "./TargetField";

/** A number field: digits only (six at most), committed on leaving or Enter; only the port may be empty. */
function NumberField({ label, value, min, max, onCommit, disabled, placeholder, allowEmpty, testId }: {
  label: string; value: number | string; min: number; max: number; onCommit: (v: number | "") => void; disabled?: boolean;
  placeholder?: string; allowEmpty?: boolean; testId?: string;
}) {
  const id = useId();
  const [text, setText] = useState(String(value));
  useEffect(() => { setText(String(value)); }, [value]);
  const commit = () => {
    if (text === "") {
      if (allowEmpty) onCommit("");
      else setText(String(value));
      return;
    }
    const fallback = typeof value === "number" ? value : min;
    const n = clampNumber(text, min, max, fallback);
    setText(String(n));
    onCommit(n);
  };
  return (
    <div>
      <label htmlFor={id} className="mb-1 block text-xs font-medium">{label}</label>
      <input id={id} inputMode="numeric" value={text} disabled={disabled} placeholder={placeholder} data-testid={testId}
        onChange={(e) => setText(e.target.value.replace(/\D/g, "").slice(0, 6))} onBlur={commit}
        onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); commit(); } }}
        className="h-8 w-28 rounded-md border border-line bg-page px-2 font-mono text-sm outline-none focus:border-accent disabled:opacity-50" />
    </div>
  );
}

function Toggle({ label, checked, disabled, onChange, title, testId }: {
  label: string; checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; title?: string; testId?: string;
}) {
  const id = useId();
  return (
    <div className="flex items-center gap-2" title={title}>
      <RSwitch.Root id={id} checked={checked} disabled={disabled} onCheckedChange={onChange} data-testid={testId}
        className="relative h-5 w-9 shrink-0 rounded-full bg-line transition-colors disabled:opacity-50 data-[state=checked]:bg-accent">
        <RSwitch.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-[18px]" />
      </RSwitch.Root>
      <label htmlFor={id} className="text-sm">{label}</label>
    </div>
  );
}

export function DiagForm() {
  const t = useT();
  const form = useStore(diagStore, (s) => s.form);
  const shownKey = useStore(diagStore, (s) => (form.tab === "dns" ? null : s.shown[form.tab]));
  const shownRun = useStore(diagStore, (s) => s.runs.find((r) => r.key === shownKey) ?? null);
  const activeCount = useStore(diagStore, (s) => s.runs.filter(isActive).length);
  const dnsLoading = useStore(diagStore, (s) => s.dns.status === "loading");
  const [submitted, setSubmitted] = useState(false);
  const target = form.target.trim();
  const problem = targetProblem(target);
  const host = hostOf(target);
  const isStop = form.tab !== "dns" && shownRun !== null && isActive(shownRun) && shownRun.target === target;
  const full = activeCount >= MAX_RUNS;

  const submit = () => {
    setSubmitted(true);
    if (problem !== null) return;
    if (form.tab === "dns") void resolveTarget();
    else if (isStop) stopDiagRun(shownRun!.key);
    else if (canStartDiagRun()) startDiagRun(form.tab);
  };

  const set = (changes: Partial<Form>) => setDiagForm(changes);
  const proxy = host ? notSupported(host) : null;

  return (
    <section aria-label={t("diag.form.label")} className="rounded-xl border border-line bg-card p-4" data-testid="diag-form">
      <div className="flex items-end gap-2">
        <TargetField value={form.target} onChange={setDiagTarget} onSubmit={submit}
          problem={submitted && problem ? t(`diag.target.problems.${problem}`) : null} />
        {form.tab === "dns" ? (
          <Button variant="solid" className="h-9" disabled={dnsLoading} onClick={submit} data-testid="diag-resolve"><Search size={14} />{t("diag.actions.resolve")}</Button>
        ) : isStop ? (
          <Button variant="solid" className="h-9 !bg-danger-solid" disabled={shownRun!.status === "stopping"} onClick={submit} data-testid="diag-stop">
            {shownRun!.status === "stopping" ? <><Loader2 size={14} className="animate-spin" />{t("diag.actions.stopping")}</> : <><Square size={14} />{t("diag.actions.stop")}</>}
          </Button>
        ) : (
          <Button variant="solid" className="h-9" disabled={full} onClick={submit} data-testid="diag-start"><Play size={14} />{t("diag.actions.start")}</Button>
        )}
      </div>

      {form.tab !== "dns" && (
        <div className="mt-4 flex flex-wrap items-end gap-4">
          {form.tab === "ping" && (
            <NumberField label={t("diag.options.count")} value={form.pingCount} min={LIMITS.pingCount.min} max={LIMITS.pingCount.max}
              disabled={form.pingContinuous || form.notifyUp} onCommit={(v) => set({ pingCount: v === "" ? form.pingCount : v })} testId="diag-count" />
          )}
          {form.tab === "tcp" && (
            <>
              <NumberField label={t("diag.options.port")} value={form.tcpPort} min={LIMITS.port.min} max={LIMITS.port.max} allowEmpty
                placeholder={t("diag.options.portPlaceholder", { port: host?.port ?? 22 })} testId="diag-port"
                onCommit={(v) => set({ tcpPort: v === "" ? "" : String(v) })} />
              <NumberField label={t("diag.options.attempts")} value={form.tcpCount} min={LIMITS.tcpCount.min} max={LIMITS.tcpCount.max}
                disabled={form.tcpContinuous || form.notifyUp} onCommit={(v) => set({ tcpCount: v === "" ? form.tcpCount : v })} testId="diag-attempts" />
            </>
          )}
          {(form.tab === "ping" || form.tab === "tcp") && (
            <>
              <div className="pb-1.5">
                <Toggle label={t("diag.options.continuous")} title={t("diag.options.continuousHint")} testId="diag-continuous"
                  checked={form.notifyUp || (form.tab === "ping" ? form.pingContinuous : form.tcpContinuous)} disabled={form.notifyUp}
                  onChange={(v) => set(form.tab === "ping" ? { pingContinuous: v } : { tcpContinuous: v })} />
              </div>
              <div>
                <label className="mb-1 block text-xs font-medium" htmlFor="tv-diag-interval">{t("diag.options.interval")}</label>
                <select id="tv-diag-interval" value={form.intervalMs} onChange={(e) => set({ intervalMs: Number(e.target.value) })}
                  className="h-8 rounded-md border border-line bg-page px-2 text-sm" data-testid="diag-interval">
                  {INTERVALS.map((ms) => <option key={ms} value={ms}>{intervalText(ms)}</option>)}
                </select>
              </div>
            </>
          )}
          {form.tab === "traceroute" && (
            <NumberField label={t("diag.options.maxHops")} value={form.maxHops} min={LIMITS.maxHops.min} max={LIMITS.maxHops.max}
              onCommit={(v) => set({ maxHops: v === "" ? form.maxHops : v })} testId="diag-max-hops" />
          )}
        </div>
      )}

      {(form.tab === "ping" || form.tab === "tcp") && (
        <fieldset className="mt-4 rounded-lg border border-dashed border-line p-3">
          <legend className="px-1 text-xs font-medium">{t("diag.watch.label")}</legend>
          <div className="flex flex-wrap gap-x-6 gap-y-2">
            <Toggle label={t("diag.watch.onUp")} checked={form.notifyUp} onChange={(v) => set({ notifyUp: v })} testId="diag-notify-up" />
            <Toggle label={t("diag.watch.onDown")} checked={form.notifyDown} onChange={(v) => set({ notifyDown: v })} testId="diag-notify-down" />
            <Toggle label={t("diag.watch.stopOnUp")} checked={form.notifyUp && form.stopOnUp} disabled={!form.notifyUp} onChange={(v) => set({ stopOnUp: v })} />
          </div>
          <p className="mt-2 text-xs text-muted">{t("diag.watch.hint")}</p>
        </fieldset>
      )}

      {host && proxy && (
        <div className="mt-3 flex gap-2 rounded-lg bg-amber-500/10 p-2 text-xs text-warn">
          <AlertTriangle size={14} className="mt-0.5 shrink-0" />
          {t("diag.target.proxyJump", { alias: host.alias, via: host.proxyJump ?? host.proxyCommand ?? "", what: proxy, host: host.hostname })}
        </div>
      )}
      {form.tab !== "dns" && full && !isStop && (
        <div className="mt-3 text-xs text-warn" data-testid="diag-limit">{t("diag.actions.limit")}</div>
      )}
    </section>
  );
}
