import { createStore } from "./store";
import { accountCommands, type AccountSnapshot } from "./commands/account";

// The account as the page knows it. Views that depend on the account (the update checker,
// later sync and organizations) listen for its change notices: a notice comes with every new
// snapshot whose signed-in user or server differs from the one before.

export const accountStore = createStore<{ snapshot: AccountSnapshot | null }>({ snapshot: null });

type ChangeListener = (snapshot: AccountSnapshot) => void;
let listeners: ChangeListener[] = [];
let last: { signedIn: boolean; userId: string | null; server: string } | null = null;

export function onAccountChange(listener: ChangeListener): () => void {
  listeners.push(listener);
  return () => {
    listeners = listeners.filter((l) => l !== listener);
  };
}

/** Takes a snapshot the back end answered and announces it when the account changed. */
export function applyAccountSnapshot(snapshot: AccountSnapshot): void {
  accountStore.set({ snapshot });
  const key = { signedIn: snapshot.signedIn, userId: snapshot.user?.id ?? null, server: snapshot.server };
  if (last && last.signedIn === key.signedIn && last.userId === key.userId && last.server === key.server) return;
  last = key;
  for (const listener of listeners.slice()) listener(snapshot);
}

export async function loadAccount(): Promise<void> {
  try {
    applyAccountSnapshot(await accountCommands.state());
  } catch {
    // The views that need the account show their own failure.
  }
}
