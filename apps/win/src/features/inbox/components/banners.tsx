import { useCallback, useEffect, useRef, useState } from 'react';
import { isDesktopShell, listenNative } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { useSettingsStore } from '../../../stores/settings-store';
import { backfillStart, backfillText, type BackfillView } from '../model/backfill-text';

const COMPLETE_HIDE_MS = 3_000;
/** While "Syncing mailbox..." shows with no news from the sync, the native state is asked again this often. */
export const BACKFILL_RECHECK_MS = 15_000;
const banner = 'flex items-center gap-3 border-b px-5 py-2 text-sm';

/**
 * "Syncing mailbox..." while the native side fetches a mailbox's history (desktop only). The sync's events
 * drive it; the native state (`get_backfill_status`) starts it and, while it shows progress without any
 * news, is asked again, so a finished sync whose last event this view never saw cannot leave it up.
 */
export function BackfillBanner() {
  const progress = useSettingsStore((s) => s.backfillProgress);
  const [view, setView] = useState<BackfillView | null>(null);
  // Bumped by every sync event: a status answer asked for before the latest event is older than it.
  const news = useRef(0);

  const askStatus = useCallback((isActive: () => boolean) => {
    const asked = news.current;
    native
      .getBackfillStatus()
      .then((status) => {
        if (!isActive() || news.current !== asked) return;
        // The events' view stays while the state agrees that a sync runs: they carry the estimate.
        const start = backfillStart(status);
        setView((v) => (v?.complete || (v && start) ? v : start));
      })
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    if (!isDesktopShell()) return;
    let active = true;
    askStatus(() => active);
    let hide: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    void listenNative('sync:backfill-complete', (payload) => {
      news.current += 1;
      const total = typeof payload === 'object' && payload !== null ? (payload as { total_synced?: unknown }).total_synced : undefined;
      const n = typeof total === 'number' && Number.isFinite(total) ? total : 0;
      setView({ fetched: n, estimatedTotal: n, complete: true });
      if (hide) clearTimeout(hide);
      hide = setTimeout(() => active && setView((v) => (v?.complete ? null : v)), COMPLETE_HIDE_MS);
    }).then((stop) => (active ? (unlisten = stop) : stop()), () => undefined);
    return () => {
      active = false;
      unlisten?.();
      if (hide) clearTimeout(hide);
    };
  }, [askStatus]);

  useEffect(() => {
    if (!progress) return;
    news.current += 1;
    setView({ fetched: progress.fetched, estimatedTotal: progress.estimatedTotal, complete: false });
  }, [progress]);

  // Progress shown and no event since: the sync may have ended unseen (or be waiting for its next poll).
  const syncing = view !== null && !view.complete;
  useEffect(() => {
    if (!syncing || !isDesktopShell()) return;
    let active = true;
    const timer = setInterval(() => askStatus(() => active), BACKFILL_RECHECK_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [syncing, view, askStatus]);

  if (!view) return null;
  const percent = view.estimatedTotal > 0 ? Math.min(100, (view.fetched / view.estimatedTotal) * 100) : null;
  return (
    <div role="status" className={`${banner} border-line bg-shell`}>
      <span className={`h-2 w-2 rounded-full ${view.complete ? 'bg-emerald-500' : 'animate-pulse bg-accent'}`} />
      <span>{backfillText(view)}</span>
      {percent !== null && !view.complete && (
        <span className="ml-auto h-1.5 w-40 overflow-hidden rounded-full bg-line">
          <span className="block h-full rounded-full bg-accent transition-[width]" style={{ width: `${percent}%` }} />
        </span>
      )}
    </div>
  );
}

/** Shown while the browser reports no network. */
export function OfflineBanner() {
  const [offline, setOffline] = useState(() => typeof navigator !== 'undefined' && navigator.onLine === false);
  useEffect(() => {
    const update = () => setOffline(!navigator.onLine);
    window.addEventListener('online', update);
    window.addEventListener('offline', update);
    return () => {
      window.removeEventListener('online', update);
      window.removeEventListener('offline', update);
    };
  }, []);
  if (!offline) return null;
  return (
    <div role="status" className={`${banner} border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-900/60 dark:bg-amber-950/40 dark:text-amber-100`}>
      You're offline. Contacts, drafts, and settings are still available. New messages will load when you reconnect.
    </div>
  );
}
