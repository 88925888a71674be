import type { ReactNode } from 'react';

/**
 * The card of a page a sign-in comes back to: a spinner saying `busyText` while the sign-in completes, and
 * `failure` in its place once it has failed (null until then).
 */
export function CallbackCard({ busyLabel, busyText, failure }: { busyLabel: string; busyText: string; failure: ReactNode | null }) {
  return (
    <main className="grid min-h-screen place-items-center bg-shell p-6">
      <div className="w-full max-w-md rounded-2xl border border-line bg-surface p-8 text-center shadow-sm">
        {failure === null ? (
          <div className="flex flex-col items-center gap-4" role="status" aria-label={busyLabel}>
            <span className="size-10 animate-spin rounded-full border-4 border-line border-t-accent" aria-hidden="true" />
            <p className="m-0">{busyText}</p>
          </div>
        ) : (
          failure
        )}
      </div>
    </main>
  );
}
