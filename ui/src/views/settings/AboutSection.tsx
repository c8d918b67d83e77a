import { useEffect } from "react";
import { Check, Copy } from "lucide-react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { appInfoStore, loadAppInfo } from "../../lib/appInfo";
import { runMode } from "../../lib/ipc";
import { accountStore, refreshAccount } from "../../lib/account";
import { useCopyText } from "../../lib/external";
import { AppInfoList, supportText } from "../../components/AppInfoList";
import { LogoTile } from "../../components/AboutDialog";
import { Button, Card, SectionHeader, SubHeading } from "../../components/ui";
import { UpdatesCard } from "./UpdatesCard";


export function AboutSection() {
  const t = useT();
  const info = useStore(appInfoStore, (s) => s.info);
  const { copied, copyText } = useCopyText();
  const install = useStore(accountStore, (s) => s.view);

  // The installation's facts are read afresh each time the section opens.
  useEffect(() => {
    loadAppInfo();
    if (runMode() !== "plain") void refreshAccount();
  }, []);

  const lines: [string, string | null][] = [
    [t("settings.about.server"), install?.server ?? null],
    [t("settings.about.deviceName"), install?.deviceName ?? null],
    [t("settings.about.deviceId"), install?.deviceId ?? null],
  ];
  const extra = lines.map(([label, value]) => `${label}: ${value ?? "…"}`);

  return (
    <div>
      <SectionHeader title={t("settings.sections.about")} />
      <Card className="p-5">
        <div className="flex items-center gap-3">
          <LogoTile />
          <div>
            <div className="text-base font-semibold">{t("app.name")}</div>
            <div className="text-sm text-muted">{t("about.tagline")}</div>
          </div>
        </div>
        <div className="mt-4 border-t border-line pt-4"><AppInfoList /></div>
      </Card>
      <UpdatesCard />
      <SubHeading>{t("settings.about.installation")}</SubHeading>
      <Card className="p-4">
        <dl className="grid grid-cols-[auto_1fr] gap-x-6 gap-y-2 text-sm">
          {lines.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted">{label}</dt>
              <dd className="min-w-0 truncate font-mono text-xs leading-5" title={value ?? undefined} data-selectable>{value ?? "…"}</dd>
            </div>
          ))}
        </dl>
        <Button className="mt-4" onClick={() => copyText("support", supportText(info, t, extra))}>
          {copied === "support" ? <Check size={14} /> : <Copy size={14} />}
          {copied === "support" ? t("common.copied") : t("settings.about.copy")}
        </Button>
      </Card>
      <p className="mt-4 text-xs text-muted">{t("settings.about.privacy")}</p>
      <p className="mt-1 text-xs text-muted">{t("about.license")}</p>
    </div>
  );
}
