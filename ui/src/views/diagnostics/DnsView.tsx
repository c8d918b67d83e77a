import { Check, Copy, Globe, Loader2 } from "lucide-react";
import { formatTimeSeconds, useT } from "../../i18n/i18n";
import { useCopyText } from "../../lib/external";
import { useStore } from "../../lib/store";
import { diagStore } from "../../lib/diag/store";
import { EmptyState } from "../hosts/HostsPage";

export function DnsView() {
  const t = useT();
  const dns = useStore(diagStore, (s) => s.dns);
  const { copied, failure, copyText } = useCopyText();
  if (dns.status === "idle") {
    return <EmptyState icon={<Globe size={20} />} title={t("diag.dns.emptyTitle")} text={t("diag.dns.empty")} testId="diag-dns-empty" />;
  }
  const title = t("diag.dns.title", { target: dns.target });
  return (
    <section aria-label={title} aria-busy={dns.status === "loading"} className="space-y-4" data-testid="diag-dns" data-status={dns.status}>
      <div className="flex items-baseline gap-2">
        <h3 className="font-mono text-base font-semibold" data-selectable>{title}</h3>
        {dns.at !== null && <span className="text-xs text-muted">{t("diag.dns.checked", { time: formatTimeSeconds(dns.at) })}</span>}
      </div>
      {dns.status === "loading" && <div className="flex items-center gap-2 text-sm text-muted"><Loader2 size={14} className="animate-spin" />{t("diag.dns.resolving")}</div>}
      {dns.status === "failed" && dns.error && (
        <div role="alert" className="rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-sm text-danger" data-testid="diag-dns-error">
          <div>{dns.error.text}</div>
          {dns.error.detail && <div className="mt-0.5 break-all font-mono text-xs" data-selectable>{dns.error.detail}</div>}
        </div>
      )}
      {dns.status === "done" && dns.result && (
        <>
          <div className="grid grid-cols-3 gap-2">
            {[[t("diag.dns.host"), dns.result.host], [t("diag.dns.port"), String(dns.result.port)],
              [t("diag.dns.addresses"), t("diag.dns.count", { count: dns.result.addresses.length })]].map(([label, value]) => (
              <div key={label} className="rounded-xl border border-line bg-card p-3">
                <div className="text-xs text-muted">{label}</div>
                <div className="mt-1 truncate font-mono text-lg" data-selectable>{value}</div>
              </div>
            ))}
          </div>
          {failure && <div role="alert" className="text-xs text-danger">{failure}</div>}
          <section className="rounded-xl border border-line bg-card">
            <h4 className="border-b border-line px-4 py-2 text-sm font-semibold">{t("diag.dns.addresses")}</h4>
            <ul data-testid="diag-dns-addresses">
              {dns.result.addresses.map((a) => (
                <li key={a} className="flex items-center gap-3 border-t border-line px-4 py-1.5 first:border-t-0" data-testid="diag-dns-address">
                  <span className="rounded bg-hover px-1.5 text-[10px] font-medium">{t(a.includes(":") ? "diag.dns.family.v6" : "diag.dns.family.v4")}</span>
                  <span className="min-w-0 flex-1 truncate font-mono text-sm" data-selectable>{a}</span>
                  <button type="button" aria-label={t("diag.dns.copy", { address: a })} title={copied === a ? t("common.copied") : t("diag.dns.copy", { address: a })}
                    onClick={() => void copyText(a, a)} className="rounded p-1 text-muted hover:bg-hover hover:text-fg">
                    {copied === a ? <Check size={14} /> : <Copy size={14} />}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        </>
      )}
    </section>
  );
}
