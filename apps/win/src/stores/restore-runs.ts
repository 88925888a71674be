import { create } from 'zustand';

/**
 * Restore runs: the moments when stored state (read state, flags) is put back into the inbox store. Tasks
 * that mirror changes to the providers must not mistake them for the user's changes: while a run is going
 * they only take note, and until the named runs have all happened once they mirror nothing.
 */
type RestoreRuns = { running: number; done: ReadonlySet<string> };

export const useRestoreRuns = create<RestoreRuns>()(() => ({ running: 0, done: new Set<string>() }));

/** Runs `apply` as the restore run `name`; it counts as done even when there was nothing to restore. */
export function runRestore<T>(name: string, apply: () => T): T {
  useRestoreRuns.setState((s) => ({ running: s.running + 1 }));
  try {
    return apply();
  } finally {
    useRestoreRuns.setState((s) => ({ running: s.running - 1, done: s.done.has(name) ? s.done : new Set([...s.done, name]) }));
  }
}

export const isRestoring = (): boolean => useRestoreRuns.getState().running > 0;

export const restoreRunsDone = (names: readonly string[]): boolean => {
  const { done } = useRestoreRuns.getState();
  return names.every((n) => done.has(n));
};

/** The restore runs of the inbox store that flag mirroring waits for. */
export const INBOX_RESTORE_RUNS = ['readState', 'flags'] as const;
