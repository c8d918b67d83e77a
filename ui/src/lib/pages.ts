// Pages and dialogs whose code loads apart from the first page: each loads when first opened,
// and all of them load after the first paint, one at a time while the page is idle, so that a
// first opening answers as quickly as a second.
import { createElement, lazy, useState, type ComponentType } from "react";

type Module<P> = { default: ComponentType<P> };

const loaders: (() => Promise<unknown>)[] = [];

/**
 * A lazily loaded component that can be loaded ahead (`preload`) and then renders at once.
 * `idle: false` leaves it out of the loading after the first paint (code that is large and
 * asked for ahead by its own signal).
 */
export function preloadable<P extends object>(load: () => Promise<Module<P>>, { idle = true }: { idle?: boolean } = {}) {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<Module<P>> | null = null;
  const preload = () =>
    (pending ??= load().then(
      (m) => {
        loaded = m.default;
        return m;
      },
      (error) => {
        pending = null; // a failed fetch is tried again at the next opening
        throw error;
      },
    ));
  const Lazy = lazy(preload);
  function Page(props: P) {
    // Chosen once per mount: switching from the lazy form to the loaded one later would mount
    // the page again and lose its state.
    const [direct] = useState(() => loaded);
    return direct ? createElement(direct, props) : createElement(Lazy, props);
  }
  if (idle) loaders.push(preload);
  return Object.assign(Page, { preload });
}

/** Code to load once the first page is painted, ahead of the pages (it is small and wanted soon). */
export function preloadWhenIdle(load: () => Promise<unknown>): void {
  loaders.unshift(load);
}

type Idle = (fn: () => void) => void;
const whenIdle: Idle = (fn) => {
  if (typeof window === "undefined") return; // the page is gone
  const w = window as Window & { requestIdleCallback?: (fn: () => void, o?: { timeout: number }) => number };
  if (typeof w.requestIdleCallback === "function") w.requestIdleCallback(fn, { timeout: 2000 });
  else setTimeout(fn, 50);
};

/** Runs `fn` once the next frame is painted (a frame's callbacks run just before its paint). */
export function afterNextPaint(fn: () => void): () => void {
  let stopped = false;
  requestAnimationFrame(() => setTimeout(() => {
    if (!stopped) fn();
  }, 0));
  return () => {
    stopped = true;
  };
}

/**
 * After the next paint, loads every page's code, one after another in idle time (pages a
 * loaded page brings along included). Returns an operation that stops it.
 */
export function prefetchPages(idle: Idle = whenIdle): () => void {
  let stopped = false;
  let next = 0;
  const step = () => {
    if (stopped || next >= loaders.length) return;
    const load = loaders[next++];
    load().catch(() => {}).finally(() => idle(step));
  };
  const stopStart = afterNextPaint(() => idle(step));
  return () => {
    stopped = true;
    stopStart();
  };
}
