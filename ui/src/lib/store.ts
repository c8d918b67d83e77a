import { useSyncExternalStore } from "react";

export type Listener = () => void;

export interface Store<S extends object> {
  get(): S;
  /** Merges the fields (or the fields a function of the current state returns) into a new state object. */
  set(patch: Partial<S> | ((state: S) => Partial<S>)): void;
  subscribe(listener: Listener): () => void;
}

export function createStore<S extends object>(initial: S): Store<S> {
  let state = initial;
  // An array, not a Set: a callback subscribed twice is called twice, and order is subscription order.
  let listeners: Listener[] = [];
  return {
    get: () => state,
    set(patch) {
      const fields = typeof patch === "function" ? patch(state) : patch;
      state = { ...state, ...fields };
      for (const listener of listeners.slice()) listener();
    },
    subscribe(listener) {
      const entry = () => listener();
      listeners.push(entry);
      return () => {
        listeners = listeners.filter((l) => l !== entry);
      };
    },
  };
}

/** Re-renders the caller when the selected value changes (compared by identity). */
export function useStore<S extends object, T>(store: Store<S>, select: (state: S) => T): T {
  return useSyncExternalStore(
    store.subscribe,
    () => select(store.get()),
    () => select(store.get()),
  );
}
