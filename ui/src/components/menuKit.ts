import { preloadWhenIdle } from "../lib/pages";

export type MenuKit = typeof import("./menuPrimitives");

let kit: MenuKit | null = null;
let pending: Promise<MenuKit> | null = null;

/** Loads the menu and popover primitives (once; a failed fetch is tried again at the next call). */
export function loadMenuKit(): Promise<MenuKit> {
  return (pending ??= import("./menuPrimitives").then(
    (m) => (kit = m),
    (error) => {
      pending = null;
      throw error;
    },
  ));
}

/** The primitives, loaded: null until then. */
export function loadedMenuKit(): MenuKit | null {
  return kit;
}

/** The primitives for a trigger that has gone live (it goes live only once they are loaded). */
export function menuKit(): MenuKit {
  if (!kit) throw new Error("the menu primitives are not loaded yet");
  return kit;
}

// First in the loading after the first paint: the first page's triggers want them soonest.
preloadWhenIdle(loadMenuKit);
