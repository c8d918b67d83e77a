import { ArrowDownCircle, Loader2 } from "lucide-react";
import { formatNumber, useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { availableUpdate, downloadPercent, installActive, revealUpdates, updateStore } from "../lib/update";

function Gauge({ percent }: { percent: number }) {
  const r = 7;
  const c = 2 * Math.PI * r;
  return (
    <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
      <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2" />
      <circle cx="9" cy="9" r={r} fill="none" stroke="currentColor" strokeWidth="2" strokeDasharray={c}
        strokeDashoffset={c * (1 - percent / 100)} transform="rotate(-90 9 9)" />
    </svg>
  );
}

export function UpdateIndicator() {
  const t = useT();
  const release = useStore(updateStore, availableUpdate);
  const install = useStore(updateStore, (s) => s.install);
  const active = installActive(install);
  if (!release && !active) return null;
  const version = release?.version ?? "";
  const percent = downloadPercent(install);
  const label = install.phase === "downloading" && percent !== null
    ? t("shell.updateDownloading", { version, percent: formatNumber(percent / 100, { style: "percent", maximumFractionDigits: 0 }) })
    : active ? t("shell.updateInstalling", { version })
      : t("shell.updateAvailable", { version });
  return (
    <>
      <button type="button" onClick={active ? undefined : revealUpdates} aria-disabled={active || undefined}
        aria-busy={active || undefined}
        aria-label={label} title={label} data-testid="update-indicator"
        className="relative rounded-md p-1.5 text-accent-text hover:bg-hover aria-disabled:cursor-default aria-disabled:opacity-80">
        {percent !== null ? <Gauge percent={percent} />
          : active ? <Loader2 size={16} className="animate-spin" />
            : (
              <>
                <ArrowDownCircle size={16} />
                <span className="absolute right-1 top-1 h-1.5 w-1.5 animate-pulse rounded-full bg-accent" />
              </>
            )}
      </button>
      <span className="sr-only" role="status">{active ? t("shell.updateInstalling", { version }) : label}</span>
    </>
  );
}
