// Which of the small host dialogs is open (OS and colour, terminal theme, group editor, delete
// group). Host menus and group cards anywhere in the page open them through here.
import { createStore } from "./store";
import type { HostGroup } from "./commands/stores";

export type HostDialog =
  | { kind: "look"; alias: string }
  | { kind: "theme"; alias: string }
  | { kind: "group"; group: HostGroup | null; joining?: string }
  | { kind: "deleteGroup"; group: HostGroup; count: number };

export const hostDialogStore = createStore<{ dialog: HostDialog | null; seq: number }>({ dialog: null, seq: 0 });

export function openHostDialog(dialog: HostDialog): void {
  hostDialogStore.set((s) => ({ dialog, seq: s.seq + 1 }));
}

export function closeHostDialog(): void {
  hostDialogStore.set({ dialog: null });
}
