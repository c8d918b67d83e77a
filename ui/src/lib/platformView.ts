// The service panel's page side: a store of what the panel shows, the subscription to its
// events, and the placement controller that keeps the native view in step with the rectangle
// the page reserves for it, one command at a time.
import { createStore } from "./store";
import { describeError, type ErrorText } from "./errors";
import { Channel } from "./ipc";
import { onAccountChange, refreshAccount } from "./account";
import { platformViewCommands, type Bounds, type ViewEvent, type ViewMode } from "./commands/platformView";

export interface PanelState {
  loading: boolean;
  url: string | null;
  title: string;
  signedOut: boolean;
  mode: ViewMode | null;
  error: ErrorText | null;
}

export function initialPanel(): PanelState {
  return { loading: false, url: null, title: "", signedOut: false, mode: null, error: null };
}

export const panelStore = createStore<PanelState>(initialPanel());

onAccountChange(() => panelStore.set(initialPanel()));

/** The service's sign-in page: "/login" after at most one language segment, "/" at the end allowed. */
export function isLoginAddress(url: string): boolean {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    return false;
  }
  return /^(\/[A-Za-z]{2}(-[A-Za-z]{2})?)?\/login\/?$/.test(path);
}

// ---- events ----

const reopenHandlers = new Set<() => void>();

export function handleViewEvent(message: ViewEvent): void {
  if (message === null || typeof message !== "object") return;
  if (message.type === "loading") {
    panelStore.set({ loading: Boolean(message.loading) });
  } else if (message.type === "navigated") {
    const url = String(message.url ?? "");
    panelStore.set((s) => ({ url, title: String(message.title ?? ""), signedOut: s.signedOut && isLoginAddress(url) }));
  } else if (message.type === "signedOut") {
    panelStore.set({ signedOut: true, loading: false });
    void refreshAccount();
    for (const reopen of [...reopenHandlers]) reopen();
  }
}

let subscription: Promise<void> | null = null;

/** Subscribes once per page; a failed attempt is made again at the next call. */
export function ensurePanelSubscription(): Promise<void> {
  if (subscription) return subscription;
  const channel = new Channel<ViewEvent>(handleViewEvent);
  subscription = platformViewCommands.subscribe(channel).then(
    () => undefined,
    () => {
      channel.close();
      subscription = null;
    },
  );
  return subscription;
}

// ---- bounds ----

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const ZERO: Bounds = { x: 0, y: 0, width: 0, height: 0 };
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Whole logical pixels of the content rectangle, clamped to the window, never negative. */
export function boundsFromRect(rect: Rect, windowWidth: number, windowHeight: number): Bounds {
  if (![rect.left, rect.top, rect.width, rect.height, windowWidth, windowHeight].every(Number.isFinite)) return ZERO;
  const W = clamp(Math.floor(windowWidth), 0, 32768);
  const H = clamp(Math.floor(windowHeight), 0, 32768);
  const x = clamp(Math.round(rect.left), 0, W);
  const y = clamp(Math.round(rect.top), 0, H);
  const right = clamp(Math.round(rect.left + Math.max(0, rect.width)), 0, W);
  const bottom = clamp(Math.round(rect.top + Math.max(0, rect.height)), 0, H);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

export const isVisible = (b: Bounds | null): b is Bounds => b !== null && b.width >= 1 && b.height >= 1;
const sameBounds = (a: Bounds | null, b: Bounds | null) =>
  a !== null && b !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

// ---- placement ----

/** Keeps the native view in step with the desired bounds; commands never overlap. */
export class PlacementController {
  private shown = false;
  private bounds: Bounds | null = null;
  private desired: Bounds | null = null;
  private showFailed = false;
  private generation = 0;
  private running = false;
  private readonly unregister: () => void;

  constructor() {
    const reopen = () => this.reopen();
    reopenHandlers.add(reopen);
    this.unregister = () => reopenHandlers.delete(reopen);
  }

  dispose(): void {
    this.unregister();
    this.setDesired(null);
  }

  setDesired(bounds: Bounds | null): void {
    this.desired = bounds;
    this.kick();
  }

  reopen(): void {
    this.generation += 1;
    this.showFailed = false;
    this.shown = false;
    this.bounds = null;
    this.kick();
  }

  /** For tests: whether a sequence is running. */
  get busy(): boolean {
    return this.running;
  }

  private next(): (() => Promise<void>) | null {
    const want = this.desired;
    if (isVisible(want)) {
      if (!this.shown) return this.showFailed ? null : () => this.show(want);
      if (!sameBounds(this.bounds, want)) return () => this.place(want);
      return null;
    }
    return this.shown ? () => this.hide() : null;
  }

  private kick(): void {
    if (this.running) return;
    this.running = true;
    void (async () => {
      try {
        for (let step = this.next(); step; step = this.next()) await step();
      } finally {
        this.running = false;
      }
      if (this.next()) this.kick();
    })();
  }

  private async show(bounds: Bounds): Promise<void> {
    const generation = this.generation;
    try {
      const { mode } = await platformViewCommands.show(bounds);
      if (generation === this.generation) {
        this.shown = true;
        this.bounds = bounds;
      }
      const s = panelStore.get();
      if (s.mode !== mode || s.error !== null) panelStore.set({ mode, error: null });
    } catch (error) {
      if (generation === this.generation) this.showFailed = true;
      const kind = error !== null && typeof error === "object" ? (error as { kind?: unknown }).kind : null;
      if (kind === "notSignedIn") void refreshAccount();
      else panelStore.set({ error: describeError(error) });
    }
  }

  private async place(bounds: Bounds): Promise<void> {
    this.shown = true;
    this.bounds = bounds;
    await platformViewCommands.setBounds(bounds).catch(() => {});
  }

  private async hide(): Promise<void> {
    this.shown = false;
    await platformViewCommands.hide().catch(() => {});
  }
}
