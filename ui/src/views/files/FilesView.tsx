import { useEffect } from "react";
import { listen } from "../../lib/ipc";
import { useStore } from "../../lib/store";
import { workspaceStore } from "../../lib/workspace";
import {
  cancelDrag, externalDrop, externalEnter, externalLeave, externalOver, pointerMoved, pointerReleased, shiftChanged,
  type ShellDragEvent,
} from "../../lib/files/drag";
import { sourceKey } from "../../lib/files/source";
import { dragStore, viewBannerStore } from "../../lib/files/viewState";
import { installFilesProbe } from "../../lib/files/probe";
import { Banner } from "./Banner";
import { CommandBar } from "./CommandBar";
import { DragLabel } from "./DragLabel";
import { Pane } from "./Pane";
import { TransfersPanel } from "./TransfersPanel";

const elementAt = (x: number, y: number) => document.elementFromPoint(x, y);

/** The SFTP view: two panes side by side, the transfers under them, the command bar at the bottom. */
export default function FilesView() {
  const panes = useStore(workspaceStore, (s) => s.panes);
  const banner = useStore(viewBannerStore, (s) => s.banner);

  // Pointer drags between the panes follow the pointer over the whole window.
  useEffect(() => {
    const move = (e: MouseEvent) => {
      // A button released outside the window never told us: that drag is over.
      if ((e.buttons & 1) === 0 && dragStore.get().drag?.kind === "internal") cancelDrag();
      else pointerMoved(e.clientX, e.clientY, e.shiftKey, elementAt);
    };
    const blur = () => cancelDrag();
    const up = (e: MouseEvent) => {
      if (e.button === 0) pointerReleased();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Shift") shiftChanged(e.type === "keydown");
      else if (e.key === "Escape" && e.type === "keydown" && cancelDrag()) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    window.addEventListener("keydown", key, true);
    window.addEventListener("keyup", key, true);
    window.addEventListener("blur", blur);
    return () => {
      window.removeEventListener("blur", blur);
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("keyup", key, true);
    };
  }, []);

  // Files dragged in from the desktop: the shell reports them with their position.
  useEffect(() => {
    const offs = [
      listen("dragEnter", (p) => externalEnter(p as ShellDragEvent, elementAt)),
      listen("dragOver", (p) => externalOver(p as ShellDragEvent, elementAt)),
      listen("dragLeave", () => externalLeave()),
      listen("drop", (p) => externalDrop(p as ShellDragEvent, elementAt)),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => installFilesProbe(), []);

  return (
    <div className="flex h-full flex-col" data-testid="files-view">
      {banner && <Banner message={banner} onDismiss={() => viewBannerStore.set({ banner: null })} testId="view-banner" />}
      <div className="flex min-h-0 flex-1">
        <Pane key={sourceKey(panes[0])} index={0} source={panes[0]} />
        <div className="w-px shrink-0 bg-line" />
        <Pane key={sourceKey(panes[1])} index={1} source={panes[1]} />
      </div>
      <TransfersPanel />
      <CommandBar />
      <DragLabel />
    </div>
  );
}
