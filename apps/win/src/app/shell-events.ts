import { useEffect } from 'react';
import { handleTokenRevoked } from '../features/accounts';
import { isDesktopShell, isInAppPath, listenNative } from '../lib/bridge';
import { convertSyncPayload } from '../lib/sync-messages';
import type { InboxMessage } from '../stores/inbox-store';
import { useSettingsStore } from '../stores/settings-store';

export type ShellCallbacks = {
  onNewMessages(messages: InboxMessage[]): void;
  onCompose(): void;
  onRefresh(): void;
  onNavigate(path: string): void;
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function backfillProgress(payload: unknown): void {
  if (!isObj(payload)) return;
  useSettingsStore.getState().setBackfillProgress({
    provider: typeof payload.provider === 'string' ? payload.provider : '',
    email: typeof payload.email === 'string' ? payload.email : '',
    fetched: num(payload.fetched),
    estimatedTotal: num(payload.estimated_total),
  });
}

/**
 * Subscribes to the shell's events for as long as the application layout is mounted (desktop setting only),
 * so menu shortcuts and revoked-token notices work on every page.
 */
export function useShellEvents(callbacks: ShellCallbacks): void {
  const { onNewMessages, onCompose, onRefresh, onNavigate } = callbacks;
  useEffect(() => {
    if (!isDesktopShell()) return;
    let active = true;
    const unsubscribers: Array<() => void> = [];
    const subscriptions: Array<[string, (payload: unknown) => void]> = [
      ['sync:new-messages', (p) => {
        onNewMessages(convertSyncPayload(p));
        onRefresh();
      }],
      ['oauth:token-revoked', handleTokenRevoked],
      ['sync:backfill-progress', backfillProgress],
      ['sync:backfill-complete', () => useSettingsStore.getState().clearBackfillProgress()],
      ['menu:new-message', () => onCompose()],
      ['menu:refresh', () => onRefresh()],
      ['menu:open-settings', () => onNavigate('/app/settings')],
      ['menu:about', () => onNavigate('/app/about')],
      ['app:navigate', (p) => {
        if (isInAppPath(p)) onNavigate(p);
      }],
    ];
    for (const [event, handler] of subscriptions) {
      listenNative(event, handler).then(
        (unsubscribe) => (active ? unsubscribers.push(unsubscribe) : unsubscribe()),
        (error: unknown) => console.warn(`[Dorv] Could not subscribe to ${event}:`, error),
      );
    }
    return () => {
      active = false;
      for (const unsubscribe of unsubscribers) unsubscribe();
    };
  }, [onNewMessages, onCompose, onRefresh, onNavigate]);
}
