import { AlertTriangle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { dismissToast, toastStore, type Tone } from "../lib/toasts";
import { useOverlay } from "../lib/overlayHooks";

const ICONS: Record<Tone, typeof Info> = { info: Info, success: CheckCircle2, warn: AlertTriangle, error: XCircle };
const TONE_COLOURS: Record<Tone, string> = {
  info: "text-accent-text", success: "text-ok",
  warn: "text-warn", error: "text-danger",
};

export function ToastStack() {
  const t = useT();
  const toasts = useStore(toastStore, (s) => s.toasts);
  useOverlay(toasts.length > 0);
  return (
    <div aria-live="polite" data-testid="toasts"
      className="pointer-events-none fixed bottom-4 right-4 z-[100] flex w-[min(24rem,calc(100vw-2rem))] flex-col gap-2">
      {toasts.map((toast) => {
        const Icon = ICONS[toast.tone];
        return (
          <div key={toast.id} role={toast.tone === "error" ? "alert" : "status"} data-testid="toast" data-tone={toast.tone}
            className="pointer-events-auto flex gap-3 rounded-lg border border-line bg-card p-3 text-fg shadow-xl">
            <Icon size={18} className={`mt-0.5 shrink-0 ${TONE_COLOURS[toast.tone]}`} />
            <div className="min-w-0 flex-1">
              <div className="text-sm font-medium" data-testid="toast-text">{toast.text}</div>
              {toast.detail && (
                <div className="mt-0.5 break-words text-xs text-muted" data-selectable data-testid="toast-detail">{toast.detail}</div>
              )}
              {toast.actions && toast.actions.length > 0 && (
                <div className="mt-2 flex gap-2">
                  {toast.actions.map((action, i) => (
                    <button key={i} type="button"
                      className={`h-7 rounded-md px-2 text-xs font-medium ${i === 0 ? "bg-accent text-white" : "border border-line"}`}
                      onClick={() => { dismissToast(toast.id); action.run(); }}>
                      {action.label}
                    </button>
                  ))}
                </div>
              )}
            </div>
            <button type="button" aria-label={t("shell.dismissNotice")} title={t("shell.dismissNotice")}
              onClick={() => dismissToast(toast.id)} className="self-start rounded p-0.5 text-muted hover:bg-hover">
              <X size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
