import type { LucideIcon } from "lucide-react";
import { useT } from "../i18n/i18n";

/** A view or page that later work fills: its name and "Soon", never stand-in data. */
export function Placeholder({ icon: Icon, title, text, tasks }: { icon: LucideIcon; title: string; text?: string; tasks?: string }) {
  const t = useT();
  return (
    <div className="flex h-full min-h-[16rem] flex-col items-center justify-center p-8 text-center" data-testid="placeholder">
      <div className="mb-4 flex h-12 w-12 items-center justify-center rounded-xl border border-line bg-card text-muted">
        <Icon size={22} />
      </div>
      <div className="flex items-center gap-2">
        <h2 className="text-base font-semibold">{title}</h2>
        <span className="rounded-full bg-accent-soft px-2 py-0.5 text-[11px] font-medium text-accent-text">{t("shell.placeholder.soon")}</span>
      </div>
      {text && <p className="mt-2 max-w-md text-sm text-muted">{text}</p>}
      {tasks && <p className="mt-3 font-mono text-[11px] text-muted">{t("shell.placeholder.inProgress", { tasks })}</p>}
    </div>
  );
}
