import { Ban, Copy, File, FolderInput } from "lucide-react";
import { useT } from "../../i18n/i18n";
import { useStore } from "../../lib/store";
import { dragLabel, LABEL_OFFSET_PX } from "../../lib/files/drag";
import { dragStore } from "../../lib/files/viewState";

/** Floats beside the pointer while entries are dragged between the panes. */
export function DragLabel() {
  useT();
  const drag = useStore(dragStore, (s) => s.drag);
  if (drag?.kind !== "internal") return null;
  const label = dragLabel(drag);
  const Icon = label.action === "move" ? FolderInput : label.action === "copy" ? Copy : Ban;
  return (
    <div data-testid="drag-label" data-action={label.action} aria-hidden
      style={{ left: drag.x + LABEL_OFFSET_PX, top: drag.y + LABEL_OFFSET_PX }}
      className="pointer-events-none fixed z-50 flex items-center gap-2 rounded-md border border-line bg-card px-2 py-1 text-xs shadow-lg">
      <File size={13} className="text-muted" />
      <span className="font-medium">{label.count}</span>
      <Icon size={13} className={label.action === "none" ? "text-danger" : "text-accent-text"} />
      <span data-testid="drag-label-text">{label.text}</span>
    </div>
  );
}
