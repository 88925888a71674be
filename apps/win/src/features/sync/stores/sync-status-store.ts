import { create } from 'zustand';
import type { CopyKind } from '../api/sync-api';

type SyncStatus = {
  profileVersion: number;
  lastSyncedAt: number | null;
  syncStatus: 'idle' | 'downloading';
  errorMessage: string | null;
  /** Copies on the server that do not open with this installation's key; they are not overwritten meanwhile. */
  unreadable: CopyKind[];
  /** Counts the user's requests to replace the unreadable copies with this installation's data. */
  replaceRequests: number;
  setUnreadable(kind: CopyKind, unreadable: boolean): void;
  replaceUnreadable(): void;
};

export const useSyncStatusStore = create<SyncStatus>()((set) => ({
  profileVersion: 0,
  lastSyncedAt: null,
  syncStatus: 'idle',
  errorMessage: null,
  unreadable: [],
  replaceRequests: 0,
  replaceUnreadable: () => set((s) => ({ replaceRequests: s.replaceRequests + 1 })),
  setUnreadable: (kind, unreadable) =>
    set((s) => {
      const has = s.unreadable.includes(kind);
      if (has === unreadable) return s;
      return { unreadable: unreadable ? [...s.unreadable, kind] : s.unreadable.filter((k) => k !== kind) };
    }),
}));
