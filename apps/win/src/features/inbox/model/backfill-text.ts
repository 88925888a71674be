export type BackfillView = { fetched: number; estimatedTotal: number; complete: boolean };

const grouped = (n: number) => n.toLocaleString();

/** The backfill banner's line: done, with an estimate and its percentage, or a bare count. */
export function backfillText({ fetched, estimatedTotal, complete }: BackfillView): string {
  if (complete) return `Sync complete — ${grouped(fetched)} messages`;
  if (estimatedTotal > 0) {
    const percent = Math.min(Math.round((fetched / estimatedTotal) * 100), 100);
    return `Syncing mailbox... ${grouped(fetched)} of ~${grouped(estimatedTotal)} messages (${percent}%)`;
  }
  return `Syncing mailbox... ${grouped(fetched)} messages`;
}

/** The first account still backfilling in a `get_backfill_status` answer, read strictly; null when none. */
export function backfillStart(status: unknown): BackfillView | null {
  if (!Array.isArray(status)) return null;
  for (const entry of status) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { phase, fetched, estimatedTotal } = entry as Record<string, unknown>;
    if (phase !== 'backfilling' || typeof fetched !== 'number' || !Number.isFinite(fetched)) continue;
    return { fetched, estimatedTotal: typeof estimatedTotal === 'number' && Number.isFinite(estimatedTotal) ? estimatedTotal : 0, complete: false };
  }
  return null;
}
