import { AlertTriangle, ArrowLeft, ExternalLink, Loader2, RotateCw, XCircle } from "lucide-react";
import { useEffect, useRef } from "react";
import { useT } from "../i18n/i18n";
import { useStore } from "../lib/store";
import { runMode } from "../lib/ipc";
import { overlayStore } from "../lib/overlay";
import { toastError } from "../lib/toasts";
import { platformViewCommands } from "../lib/commands/platformView";
import { boundsFromRect, ensurePanelSubscription, panelStore, PlacementController } from "../lib/platformView";
import { Button } from "../components/ui";
import { OrvendaleMark } from "../components/OrvendaleMark";

/** The service panel: a frame around the rectangle the back end's web view covers. */
export function PlatformView({ active }: { active: boolean }) {
  const t = useT();
  const panel = useStore(panelStore, (s) => s);
  const occluded = useStore(overlayStore, (s) => s.isOccluded);
  const content = useRef<HTMLDivElement | null>(null);
  const controller = useRef<PlacementController | null>(null);
  const mode = runMode();
  const inApp = mode !== "plain";

  useEffect(() => {
    if (!inApp) return;
    void ensurePanelSubscription();
    const c = new PlacementController();
    controller.current = c;
    return () => {
      c.dispose();
      controller.current = null;
    };
  }, [inApp]);

  // The view is placed only while the panel is current, nothing covers it, and the page runs in
  // the app; it is measured at once and then at most once per frame on size changes.
  useEffect(() => {
    const c = controller.current;
    const el = content.current;
    if (!c) return;
    if (!active || occluded || !inApp || !el) {
      c.setDesired(null);
      return;
    }
    let frame = 0;
    const measure = () => {
      frame = 0;
      const r = el.getBoundingClientRect();
      c.setDesired(boundsFromRect({ left: r.left, top: r.top, width: r.width, height: r.height }, window.innerWidth, window.innerHeight));
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(later) : null;
    observer?.observe(el);
    window.addEventListener("resize", later);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      observer?.disconnect();
      window.removeEventListener("resize", later);
      c.setDesired(null);
    };
  }, [active, occluded, inApp]);

  const reopen = () => controller.current?.reopen();
  const retry = () => {
    panelStore.set({ error: null });
    reopen();
  };
  const run = (op: () => Promise<unknown>) => () => { op().catch(toastError); };
  const title = panel.title.trim() || t("app.platform");

  return (
    <section className="flex h-full flex-col" aria-label={t("platformView.label")} aria-busy={panel.loading} data-testid="platform-view">
      <div className="flex h-10 shrink-0 items-center gap-2 border-b border-line bg-card px-3">
        {panel.signedOut ? (
          <div className="flex min-w-0 flex-1 items-center gap-2 text-sm" data-testid="platform-signed-out">
            <AlertTriangle size={16} className="shrink-0 text-warn" />
            <span className="truncate">{t("platformView.signedOut")}</span>
            <Button small onClick={run(platformViewCommands.reload)} data-testid="platform-sign-in-again">{t("platformView.signInAgain")}</Button>
          </div>
        ) : (
          <div className="flex min-w-0 flex-1 items-center gap-2 text-sm">
            <img src="/logo.png" alt="" className="h-4 w-4 invert dark:invert-0" />
            <span className="sr-only">{t("platformView.page")}: </span>
            <span className="truncate" title={panel.url ?? undefined} data-testid="platform-title">{title}</span>
          </div>
        )}
        <div role="toolbar" aria-label={t("platformView.controls")} className="flex items-center gap-0.5">
          <IconButton label={t("platformView.back")} disabled={panel.mode === null} onClick={run(platformViewCommands.back)} testId="platform-back">
            <ArrowLeft size={16} />
          </IconButton>
          <IconButton label={t("platformView.reload")} disabled={panel.mode === null} onClick={run(platformViewCommands.reload)} testId="platform-reload">
            <RotateCw size={16} />
          </IconButton>
          <IconButton label={t("platformView.openExternal")} disabled={!inApp} onClick={run(platformViewCommands.openExternal)} testId="platform-external">
            <ExternalLink size={16} />
          </IconButton>
        </div>
      </div>
      {panel.loading && (
        <div className="relative h-0.5 overflow-hidden bg-accent-soft" data-testid="platform-loading">
          <div className="absolute inset-y-0 w-1/3 animate-pulse bg-accent" />
          <span className="sr-only">{t("platformView.loading")}</span>
        </div>
      )}
      <div ref={content} className="relative min-h-0 flex-1" data-testid="platform-content">
        <div className="flex h-full items-center justify-center p-8 text-center">
          {!inApp ? (
            <p className="text-sm text-muted">{t("about.webPreview")}</p>
          ) : panel.error ? (
            <div data-testid="platform-error">
              <XCircle size={32} className="mx-auto text-danger" />
              <h2 className="mt-3 text-base font-semibold">{t("platformView.errorTitle")}</h2>
              <p className="mt-1 text-sm">{panel.error.text}</p>
              {panel.error.detail && <p className="mt-1 font-mono text-xs text-muted" data-selectable>{panel.error.detail}</p>}
              <Button className="mt-4" onClick={retry} data-testid="platform-retry">{t("platformView.retry")}</Button>
            </div>
          ) : panel.mode === "window" ? (
            <div data-testid="platform-window-mode" className="max-w-md">
              <OrvendaleMark size={32} className="mx-auto block text-muted" />
              <h2 className="mt-3 text-base font-semibold">{t("platformView.windowTitle")}</h2>
              <p className="mt-1 text-sm text-muted">{t("platformView.windowText")}</p>
              <Button className="mt-4" onClick={reopen} data-testid="platform-window-reopen">{t("platformView.windowReopen")}</Button>
            </div>
          ) : panel.mode === "embedded" ? (
            <img src="/logo.png" alt="" className="h-12 w-12 opacity-10 invert dark:invert-0" />
          ) : (
            <div data-testid="platform-opening">
              <Loader2 size={24} className="mx-auto animate-spin text-muted" />
              <p className="mt-3 text-sm">{t("platformView.opening")}</p>
              <p className="mt-1 text-xs text-muted">{t("platformView.openingHint")}</p>
            </div>
          )}
        </div>
      </div>
    </section>
  );
}

function IconButton({ label, disabled, onClick, testId, children }: {
  label: string; disabled?: boolean; onClick: () => void; testId: string; children: React.ReactNode;
}) {
  return (
    <button type="button" aria-label={label} title={label} disabled={disabled} onClick={onClick} data-testid={testId}
      className="rounded-md p-1.5 text-muted hover:bg-hover hover:text-fg disabled:opacity-40">
      {children}
    </button>
  );
}
