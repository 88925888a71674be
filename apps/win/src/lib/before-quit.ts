/**
 * What the page still holds when the program quits. Changes are written a moment after they are made (one
 * write for a burst of changes); before it quits, the shell calls `window.__DORV_BEFORE_QUIT__` and waits a
 * bounded moment for its promise, so every writer registered here stores what it holds at once.
 */
type StoreNow = () => unknown;

const writers = new Set<StoreNow>();

declare global {
  interface Window {
    __DORV_BEFORE_QUIT__?: () => Promise<void>;
  }
}

/**
 * Runs every registered writer now; settles once all have (a failed write counts as done). A writer may hand
 * work to another (a compose auto-save changes the drafts store, which is written in turn): a second round
 * stores that too.
 */
export async function storeAllNow(): Promise<void> {
  for (let round = 0; round < 2; round += 1) await Promise.allSettled([...writers].map(async (write) => write()));
}

/** Registers a writer to run before the program quits; answers its removal. */
export function storeBeforeQuit(write: StoreNow): () => void {
  if (typeof window !== 'undefined') window.__DORV_BEFORE_QUIT__ ??= storeAllNow;
  writers.add(write);
  return () => void writers.delete(write);
}
