// The terminal side panel's open state and tab: one preference for every terminal tab, kept in
// local storage.
import { createStore } from "../store";
import { readJson, StorageKeys, writeJson } from "../storage";

export type PanelTab = "theme" | "font";
export interface PanelPref {
  open: boolean;
  tab: PanelTab;
}

export function readPanelPref(): PanelPref {
  const raw = readJson<unknown>(StorageKeys.terminalPanel, null);
  const r = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return { open: r.open === true, tab: r.tab === "font" ? "font" : "theme" };
}

export const panelStore = createStore<PanelPref>(readPanelPref());

function change(patch: Partial<PanelPref>): void {
  const next = { ...panelStore.get(), ...patch };
  writeJson(StorageKeys.terminalPanel, next);
  panelStore.set(next);
}

export const togglePanel = () => change({ open: !panelStore.get().open });
export const openPanel = (tab: PanelTab) => change({ open: true, tab });
export const closePanel = () => change({ open: false });
