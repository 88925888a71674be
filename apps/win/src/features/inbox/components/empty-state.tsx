import { useInboxStore } from '../../../stores/inbox-store';
import { EMPTY_STATES, T } from '../texts';

/** What an empty list says: a load error with "Retry", else the folder's own words. */
export function EmptyState({ folder, loadError, onRetry }: { folder: string; loadError: boolean; onRetry?(): void }) {
  if (loadError) {
    return (
      <div role="alert" className="flex flex-1 flex-col items-center justify-center gap-3 p-10 text-center">
        <p className="m-0 text-base font-medium">{T.loadError}</p>
        <button type="button" onClick={onRetry}>
          {T.retry}
        </button>
      </div>
    );
  }
  const state = EMPTY_STATES[folder] ?? EMPTY_STATES.inbox!;
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-2 p-10 text-center">
      <div aria-hidden className="mb-2 grid h-16 w-16 place-items-center rounded-2xl bg-shell text-3xl text-muted">
        ✉
      </div>
      <p className="m-0 text-lg font-medium">{state.title}</p>
      {state.hint && <p className="m-0 text-sm text-muted">{state.hint}</p>}
      {state.compose && (
        <button type="button" className="mt-2" onClick={() => useInboxStore.getState().setComposeOpen(true)}>
          Compose
        </button>
      )}
    </div>
  );
}
