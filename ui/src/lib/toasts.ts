import { createStore } from "./store";
import { describeError, isCancelled } from "./errors";

export type Tone = "info" | "success" | "warn" | "error";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastInput {
  tone: Tone;
  text: string;
  detail?: string;
  actions?: ToastAction[];
  ttlMs?: number;
}

export interface Toast extends ToastInput {
  id: number;
}

export const MAX_TOASTS = 4;
const TONE_MS: Record<Tone, number> = { info: 4000, success: 4000, warn: 6000, error: 8000 };
const ACTION_MIN_MS = 10000;

export const toastStore = createStore<{ toasts: Toast[] }>({ toasts: [] });
let nextId = 1;

export function toastDuration(toast: ToastInput): number {
  if (toast.ttlMs !== undefined) return toast.ttlMs;
  const base = TONE_MS[toast.tone];
  return toast.actions && toast.actions.length > 0 ? Math.max(ACTION_MIN_MS, base) : base;
}

export function showToast(input: ToastInput): number {
  const toast: Toast = { ...input, id: nextId++ };
  toastStore.set((s) => ({ toasts: [...s.toasts, toast].slice(-MAX_TOASTS) }));
  setTimeout(() => dismissToast(toast.id), toastDuration(toast));
  return toast.id;
}

export function dismissToast(id: number): void {
  const { toasts } = toastStore.get();
  if (!toasts.some((t) => t.id === id)) return;
  toastStore.set({ toasts: toasts.filter((t) => t.id !== id) });
}

/** An error toast with the failure's translated text; a cancelled operation shows nothing. */
export function toastError(error: unknown): number | null {
  if (isCancelled(error)) return null;
  const { text, detail } = describeError(error);
  return showToast(detail ? { tone: "error", text, detail } : { tone: "error", text });
}
