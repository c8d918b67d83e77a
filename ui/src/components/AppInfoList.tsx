import { Check, Copy, ExternalLink } from "lucide-react";
import type { ReactNode } from "react";
import { formatLongDateUtc, useLanguage, useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { appInfoStore, isCommitShown, parseBuildDate, systemText } from "../lib/appInfo";
import { runMode } from "../lib/ipc";
import { openExternal, useCopyText } from "../lib/external";
import { commitUrl, DEVELOPER_NAME, DEVELOPER_URL, SITE_NAME, SITE_URL } from "../lib/links";
import { showToast } from "../lib/toasts";
import { describeError } from "../lib/errors";
import { translate } from "../i18n/i18n";
import type { AppInfo } from "../lib/commands/app";

export function openLink(url: string): void {
  openExternal(url).catch((error) => {
    const { detail } = describeError(error);
    showToast({ tone: "error", text: translate("about.linkFailed"), detail: detail || undefined });
  });
}

/** The support text: product name, then labelled lines, then the caller's extra lines. */
export function supportText(info: AppInfo | null, t: (key: string, p?: Record<string, unknown>) => string, extra: string[] = []): string {
  const lines = [info?.name || t("app.name")];
  if (!info) {
    lines.push(`${t("about.version")}: ${t("about.unknown")}`);
  } else {
    const commit = isCommitShown(info.commit) ? info.commit + (info.dirty ? "-dirty" : "") : t("about.unknown");
    lines.push(
      `${t("about.version")}: ${info.version}`,
      `${t("about.commit")}: ${commit}`,
      `${t("about.buildDate")}: ${info.buildDate || t("about.unknown")}`,
      `${t("about.system")}: ${systemText(info)}`,
    );
  }
  return [...lines, ...extra].join("\n");
}

export function buildDateText(text: string, unknown: string): string {
  if (!text) return unknown;
  const date = parseBuildDate(text);
  return date ? formatLongDateUtc(date) : text;
}

function Link({ label, text, url, testId }: { label: string; text: string; url: string; testId?: string }) {
  return (
    <button type="button" aria-label={label} title={label} data-testid={testId} onClick={() => openLink(url)}
      className="inline-flex items-center gap-1 text-accent-text hover:underline">
      {text} <ExternalLink size={12} />
    </button>
  );
}

export function AppInfoList() {
  const t = useT();
  useLanguage();
  const { info, failed, unavailable } = useStore(appInfoStore, (s) => s);
  const mode = runMode();
  const { copied, copyText } = useCopyText();
  const loading = !info && !failed && !unavailable;
  const fallback = loading ? "…" : t("about.unknown");

  let commit: ReactNode = fallback;
  if (info) {
    commit = isCommitShown(info.commit) ? (
      <span className="inline-flex flex-wrap items-center gap-1.5">
        <span className="font-mono text-xs" title={info.commit} data-selectable>{info.commitShort}</span>
        <button type="button" className="rounded p-0.5 text-muted hover:bg-hover"
          aria-label={copied === "commit" ? t("common.copied") : t("about.copyCommit")}
          title={copied === "commit" ? t("common.copied") : t("about.copyCommit")}
          onClick={() => copyText("commit", info.commit)}>
          {copied === "commit" ? <Check size={12} /> : <Copy size={12} />}
        </button>
        <button type="button" className="rounded p-0.5 text-muted hover:bg-hover"
          aria-label={t("about.openCommit", { commit: info.commitShort })} title={t("about.openCommit", { commit: info.commitShort })}
          onClick={() => openLink(commitUrl(info.commit))}>
          <ExternalLink size={12} />
        </button>
        {info.dirty && (
          <span title={t("about.commitDirtyHint")} className="rounded-full bg-amber-500/15 px-1.5 text-[11px] text-warn">
            {t("about.commitDirty")}
          </span>
        )}
      </span>
    ) : t("about.unknown");
  }

  const system = info
    ? mode === "demo" ? t("about.systemMock", { system: systemText(info) }) : systemText(info)
    : unavailable ? t("about.webPreview") : fallback;

  const rows: [string, ReactNode, string?][] = [
    [t("about.version"), info ? info.version : fallback, "about-version"],
    [t("about.commit"), commit],
    [t("about.buildDate"), info ? buildDateText(info.buildDate, t("about.unknown")) : fallback],
    [t("about.system"), system, "about-system"],
    [t("about.project"), <Link label={t("about.openSite", { site: SITE_NAME })} text={SITE_NAME} url={SITE_URL} testId="about-site" />],
    [t("about.developer"), <Link label={t("about.openSite", { site: DEVELOPER_NAME })} text={DEVELOPER_NAME} url={DEVELOPER_URL} />],
  ];
  return (
    <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
      {rows.map(([label, value, testId]) => (
        <div key={label} className="contents">
          <dt className="text-muted">{label}</dt>
          <dd className="min-w-0" data-testid={testId} data-selectable>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
