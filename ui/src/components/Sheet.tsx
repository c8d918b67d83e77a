import * as RD from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { useOverlay } from "../lib/overlayHooks";
import { openOnFirstField, useReturnFocus, type ReturnFocus } from "../lib/focusReturn";

/** A side panel over a dimmed window, sliding in from the right; it opens on its first field, and closed, it gives the keyboard back to what opened it. */
export function Sheet({ open, onOpenChange, title, subtitle, header, footer, children, testId, onKeyDown, returnFocus }: {
  open: boolean; onOpenChange: (open: boolean) => void; title: ReactNode; subtitle?: ReactNode; header?: ReactNode;
  footer?: ReactNode; children?: ReactNode; testId?: string; onKeyDown?: (e: React.KeyboardEvent) => void;
  /** Where the keyboard goes when it closes; without it, back to what opened it. */
  returnFocus?: ReturnFocus;
}) {
  const t = useT();
  useOverlay(open);
  const onCloseAutoFocus = useReturnFocus(open, returnFocus);
  const body = useRef<HTMLDivElement | null>(null);
  return (
    <RD.Root open={open} onOpenChange={onOpenChange}>
      <RD.Portal>
        <RD.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[2px]" />
        <RD.Content aria-modal="true" data-testid={testId} onKeyDown={onKeyDown}
          onOpenAutoFocus={(e) => openOnFirstField(e, body.current)} onCloseAutoFocus={onCloseAutoFocus}
          className="fixed inset-y-0 right-0 z-50 flex w-full max-w-[36rem] flex-col border-l border-line bg-card text-fg shadow-2xl outline-none">
          <div className="flex items-start gap-3 border-b border-line px-5 py-4">
            {header}
            <div className="min-w-0 flex-1">
              <RD.Title className="truncate text-base font-semibold">{title}</RD.Title>
              <RD.Description className={subtitle ? "truncate font-mono text-xs text-muted" : "sr-only"}>{subtitle ?? title}</RD.Description>
            </div>
            <RD.Close aria-label={t("common.close")} title={t("common.close")} className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg">
              <X size={16} />
            </RD.Close>
          </div>
          <div ref={body} className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
          {footer && <div className="flex items-center gap-2 border-t border-line px-5 py-3">{footer}</div>}
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}
