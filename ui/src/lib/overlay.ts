import { createStore } from "./store";

// Counts open overlays (dialogs, menus, selects, pop-overs, the toast stack). The service
// panel's native view is drawn above the page and hides itself while anything is occluding it.
export const overlayStore = createStore({ count: 0, isOccluded: false });

export const OCCLUSION_RELEASE_MS = 150;
let releaseTimer: ReturnType<typeof setTimeout> | null = null;

export function acquireOverlay(): () => void {
  if (releaseTimer !== null) {
    clearTimeout(releaseTimer);
    releaseTimer = null;
  }
  overlayStore.set((s) => ({ count: s.count + 1, isOccluded: true }));
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const count = Math.max(0, overlayStore.get().count - 1);
    overlayStore.set({ count });
    if (count === 0) {
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (overlayStore.get().count === 0) overlayStore.set({ isOccluded: false });
      }, OCCLUSION_RELEASE_MS);
    }
  };
}
