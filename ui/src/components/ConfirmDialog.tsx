import { Loader2 } from "lucide-react";
import type { ReactNode } from "react";
import { useT } from "../i18n/i18n";
import { Dialog } from "./Dialog";
import type { ReturnFocus } from "../lib/focusReturn";
import { Button, InlineError } from "./ui";

/** A confirmation of a destructive step: it cannot be dismissed while its action runs, and shows its failure. */
export function ConfirmDialog({ open, title, children, confirm, cancel, busy, error, onConfirm, onCancel, testId, returnFocus }: {
  open: boolean; title: ReactNode; children?: ReactNode; confirm: string; cancel?: string; busy?: boolean;
  error?: { text: string; detail?: string } | null; onConfirm: () => void; onCancel: () => void; testId?: string;
  /** Where the keyboard goes when it closes (what takes the place of a control the step removed). */
  returnFocus?: ReturnFocus;
}) {
  const t = useT();
  return (
    <Dialog open={open} onOpenChange={(o) => { if (!o && !busy) onCancel(); }} title={title} closeButton={false} width="md" testId={testId} returnFocus={returnFocus}
      footer={<>
        <Button disabled={busy} onClick={onCancel} data-testid={testId && `${testId}-cancel`}>{cancel ?? t("common.cancel")}</Button>
        <Button variant="solid" className="!bg-danger-solid" disabled={busy} onClick={onConfirm} data-testid={testId && `${testId}-confirm`}>
          {busy && <Loader2 size={14} className="animate-spin" />}{confirm}
        </Button>
      </>}>
      {children}
      {error && <InlineError text={error.text} detail={error.detail} testId={testId && `${testId}-error`} />}
    </Dialog>
  );
}
