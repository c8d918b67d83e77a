import { Globe } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { diagStore, isActive, setDiagForm } from "../../lib/diag/store";
import { TABS, type DiagTab } from "../../lib/diag/rules";
import { EmptyState } from "../hosts/HostsPage";
import { DiagForm } from "./DiagForm";
import { DnsView } from "./DnsView";
import { RunView } from "./RunView";
import { KIND_ICON, WatchesList } from "./WatchesList";

const ICONS = { ...KIND_ICON, dns: Globe } as const;

export default function DiagnosticsPage() {
  const t = useT();
  const tab = useStore(diagStore, (s) => s.form.tab);
  const runs = useStore(diagStore, (s) => s.runs);
  const shownKey = useStore(diagStore, (s) => (tab === "dns" ? null : s.shown[tab]));
  const shown = runs.find((r) => r.key === shownKey) ?? null;
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const onKey = (e: KeyboardEvent) => {
    const i = TABS.indexOf(tab);
    const next = e.key === "ArrowRight" ? (i + 1) % TABS.length : e.key === "ArrowLeft" ? (i - 1 + TABS.length) % TABS.length
      : e.key === "Home" ? 0 : e.key === "End" ? TABS.length - 1 : -1;
    if (next < 0) return;
    e.preventDefault();
    setDiagForm({ tab: TABS[next] });
    refs.current[next]?.focus();
  };
  const EmptyIcon = ICONS[tab];

  return (
    <div className="flex h-full flex-col" data-testid="diagnostics-page">
      <div className="flex min-h-[3.5rem] flex-col justify-center border-b border-line px-6 py-2">
        <h2 className="truncate text-base font-semibold">{t("diag.title")}</h2>
        <p className="text-xs text-muted">{t("diag.description")}</p>
      </div>
      <div role="tablist" aria-label={t("diag.tabs.label")} onKeyDown={onKey} className="flex gap-1 border-b border-line px-6">
        {TABS.map((id: DiagTab, i) => {
          const Icon = ICONS[id];
          const busy = id !== "dns" && runs.some((r) => r.kind === id && isActive(r));
          return (
            <button key={id} ref={(el) => { refs.current[i] = el; }} role="tab" type="button" aria-selected={tab === id} tabIndex={tab === id ? 0 : -1}
              onClick={() => setDiagForm({ tab: id })} data-testid={`diag-tab-${id}`}
              className={`-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm ${tab === id ? "border-accent font-medium" : "border-transparent text-muted hover:text-fg"}`}>
              <Icon size={14} />{t(`diag.tabs.${id}`)}
              {busy && <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent" />}
            </button>
          );
        })}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="mx-auto grid max-w-[90rem] gap-4 p-6 xl:grid-cols-[minmax(0,1fr)_19rem]">
          <div className="min-w-0 space-y-4">
            <DiagForm />
            {tab === "dns" ? <DnsView /> : shown ? <RunView run={shown} /> : (
              <EmptyState icon={<EmptyIcon size={20} />} title={t(`diag.empty.${tab}.title`)} text={t(`diag.empty.${tab}.text`)} testId="diag-empty" />
            )}
          </div>
          <div className="xl:sticky xl:top-6 xl:self-start"><WatchesList /></div>
        </div>
      </div>
    </div>
  );
}
