import { useEffect } from "react";
import { Check, Copy } from "lucide-react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { appInfoStore, loadAppInfo } from "../lib/appInfo";
import { useCopyText } from "../lib/external";
import { Dialog } from "./Dialog";
import { Button } from "./ui";
import { AppInfoList, supportText } from "./AppInfoList";

export function LogoTile({ size = 56 }: { size?: number }) {
  return (
    <div className="flex shrink-0 items-center justify-center rounded-xl bg-gradient-to-b from-[#1E3A8A] to-[#172554]"
      style={{ width: size, height: size }}>
      <img src="/logo.png" alt="" className="h-3/5 w-3/5" />
    </div>
  );
}

export function AboutDialog({ open, onOpenChange, returnFocus }: {
  open: boolean; onOpenChange: (open: boolean) => void; returnFocus?: () => Element | null | undefined;
}) {
  const t = useT();
  const info = useStore(appInfoStore, (s) => s.info);
  const { copied, copyText } = useCopyText();
  useEffect(() => {
    if (open) loadAppInfo();
  }, [open]);
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      width="md"
      testId="about-dialog"
      returnFocus={returnFocus}
      header={<LogoTile />}
      title={t("app.name")}
      description={t("about.tagline")}
      footer={
        <>
          <Button data-testid="about-copy" onClick={() => copyText("support", supportText(info, t))}>
            {copied === "support" ? <Check size={14} /> : <Copy size={14} />}
            {copied === "support" ? t("common.copied") : t("settings.about.copy")}
          </Button>
          <Button variant="solid" data-testid="about-close" onClick={() => onOpenChange(false)}>{t("common.close")}</Button>
        </>
      }
    >
      <div className="rounded-lg border border-line p-4"><AppInfoList /></div>
      <p className="mt-3 text-xs text-muted">{t("about.license")}</p>
    </Dialog>
  );
}
