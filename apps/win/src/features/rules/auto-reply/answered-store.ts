import { create } from 'zustand';
import { createBlobDatabase, BLOB_DATABASES, type BlobDatabase } from '../../../lib/storage/blob-databases';
import { persistSlice } from '../../../lib/storage/persistence';

/** At most this many answered senders are kept; the oldest go first. */
export const MAX_ANSWERED = 5_000;

/**
 * The senders the auto-reply has answered (bare, lower-case addresses), kept across restarts so that a sender
 * is answered once and not again at every start.
 */
type AnsweredStore = { addresses: string[]; add(address: string): void; set(addresses: string[]): void };

export const useAnsweredStore = create<AnsweredStore>()((set) => ({
  addresses: [],
  add: (address) => set((s) => ({ addresses: [...s.addresses.filter((a) => a !== address), address].slice(-MAX_ANSWERED) })),
  set: (addresses) => set({ addresses: addresses.slice(-MAX_ANSWERED) }),
}));

/** Kept beside the settings record, in the settings database, so deleting the page's data removes it too. */
const answeredDatabase = (): BlobDatabase<string[]> =>
  createBlobDatabase<string[]>({ ...BLOB_DATABASES.settings, blobKey: 'vacation-answered', data: 'settings' });

export const persistAnswered = (db = answeredDatabase()) =>
  persistSlice(
    useAnsweredStore,
    db,
    (s) => s.addresses,
    (s) => s.addresses,
    (stored) => {
      if (!Array.isArray(stored)) return;
      const restored = stored.filter((a): a is string => typeof a === 'string');
      useAnsweredStore.getState().set([...new Set([...restored, ...useAnsweredStore.getState().addresses])]);
    },
  );
