import { CircleAlert, X } from "lucide-react";
import { useT } from "../../i18n/i18n";
import type { ErrorText } from "../../lib/errors";

/** An alert line: the text, the detail smaller after it (and as the line's tooltip), and a dismiss button. */
export function Banner({ message, onDismiss, testId }: { message: ErrorText; onDismiss: () => void; testId?: string }) {
  const t = useT();
  return (
    <div role="alert" data-testid={testId} title={message.detail || undefined}
      className="flex items-center gap-2 border-b border-line bg-danger/10 px-3 py-1.5 text-sm text-danger">
      <CircleAlert size={14} className="shrink-0" />
      <div className="min-w-0 flex-1 truncate" data-selectable>
        <span data-testid={testId && `${testId}-text`}>{message.text}</span>
        {message.detail && <span className="ml-2 text-xs opacity-80" data-testid={testId && `${testId}-detail`}>{message.detail}</span>}
      </div>
      <button type="button" onClick={onDismiss} aria-label={t("files.panel.closeMessage")} title={t("files.panel.closeMessage")}
        data-testid={testId && `${testId}-dismiss`} className="rounded p-0.5 hover:bg-danger/15">
        <X size={14} />
      </button>
    </div>
  );
}
