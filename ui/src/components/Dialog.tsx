import * as AD from "@radix-ui/react-alert-dialog";
import * as RD from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { useOverlay } from "../lib/overlayHooks";
import { openOnFirstField, useReturnFocus, type ReturnFocus } from "../lib/focusReturn";

const WIDTHS = {
  sm: "max-w-sm", md: "max-w-md", lg: "max-w-lg", xl: "max-w-xl", "2xl": "max-w-2xl", "3xl": "max-w-3xl",
  "5xl": "max-w-5xl",
} as const;

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  header?: ReactNode;
  width?: keyof typeof WIDTHS;
  closeButton?: boolean;
  footer?: ReactNode;
  children?: ReactNode;
  testId?: string;
  /** Where the keyboard goes when the dialog closes; without it, back to where it was when the dialog opened. */
  returnFocus?: ReturnFocus;
  /** A click outside leaves the dialog open (it closes only by its own controls or Escape). */
  keepOnOutsideClick?: boolean;
}

/** The modal dialog: centred, never taller than the window less 2 rem, scrolling inside; it opens on its first field or choice. */
export function Dialog({
  open, onOpenChange, title, description, header, width = "sm", closeButton = true, footer, children, testId, returnFocus,
  keepOnOutsideClick,
}: DialogProps) {
  const t = useT();
  useOverlay(open);
  const onCloseAutoFocus = useReturnFocus(open, returnFocus);
  const body = useRef<HTMLDivElement | null>(null);
  return (
    <RD.Root open={open} onOpenChange={onOpenChange}>
      <RD.Portal>
        <RD.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[2px]" />
        <RD.Content aria-modal="true"
          data-testid={testId}
          onInteractOutside={keepOnOutsideClick ? (e) => e.preventDefault() : undefined}
          onOpenAutoFocus={(e) => openOnFirstField(e, body.current)}
          onCloseAutoFocus={onCloseAutoFocus}
          className={`fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[calc(100vw-2rem)] ${WIDTHS[width]} -translate-x-1/2 -translate-y-1/2 flex-col rounded-xl border border-line bg-card text-fg shadow-2xl outline-none`}
        >
          <div className="flex items-start gap-3 px-5 pt-5">
            {header}
            <div className="min-w-0 flex-1">
              <RD.Title className="text-base font-semibold">{title}</RD.Title>
              {description ? (
                <RD.Description className="mt-0.5 text-sm text-muted">{description}</RD.Description>
              ) : (
                <RD.Description className="sr-only">{title}</RD.Description>
              )}
            </div>
            {closeButton && (
              <RD.Close
                aria-label={t("common.close")}
                title={t("common.close")}
                className="rounded-md p-1 text-muted hover:bg-hover hover:text-fg"
              >
                <X size={16} />
              </RD.Close>
            )}
          </div>
          <div ref={body} className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
          {footer && (
            <div className="flex flex-col-reverse gap-2 border-t border-line px-5 py-3 sm:flex-row sm:justify-end">
              {footer}
            </div>
          )}
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}

/** A confirmation: an alert dialog without the corner button, its actions at the bottom. */
export function ConfirmDialog({
  open, onOpenChange, title, icon, children, footer, testId, returnFocus,
}: {
  open: boolean; onOpenChange: (open: boolean) => void; title: ReactNode; icon?: ReactNode; children?: ReactNode;
  footer: ReactNode; testId?: string; returnFocus?: ReturnFocus;
}) {
  useOverlay(open);
  const onCloseAutoFocus = useReturnFocus(open, returnFocus);
  return (
    <AD.Root open={open} onOpenChange={onOpenChange}>
      <AD.Portal>
        <AD.Overlay className="fixed inset-0 z-40 bg-black/40 backdrop-blur-[2px]" />
        <AD.Content aria-modal="true" data-testid={testId} onCloseAutoFocus={onCloseAutoFocus}
          className="fixed left-1/2 top-1/2 z-50 w-[calc(100vw-2rem)] max-w-md -translate-x-1/2 -translate-y-1/2 rounded-xl border border-line bg-card p-5 text-fg shadow-2xl outline-none">
          <AD.Title className="flex items-start gap-2 text-base font-semibold">{icon}{title}</AD.Title>
          <AD.Description asChild><div className="mt-3 space-y-3 text-sm">{children}</div></AD.Description>
          <div className="mt-5 flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">{footer}</div>
        </AD.Content>
      </AD.Portal>
    </AD.Root>
  );
}
