import { useEffect } from 'react';
import { isDesktopShell, isInAppPath, listenNative } from './bridge';
import { native } from './native-commands';
import { regularEntryId } from './providers/ids';
import { removeSession } from './storage/session-database';
import { useAccountsStore } from '../stores/accounts-store';
import type { InboxMessage, Provider, SecurityTier } from '../stores/inbox-store';
import { useSettingsStore } from '../stores/settings-store';
import { useToastStore } from '../stores/toast-store';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const bool = (v: unknown): boolean => v === true;
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const PROVIDERS: readonly string[] = ['gmail', 'outlook', 'yahoo'];

function labelList(v: unknown): string[] {
  if (typeof v !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(v);
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** One message of a `sync:new-messages` payload as an inbox-store message; null when it has no id. */
export function convertSyncMessage(m: unknown): InboxMessage | null {
  if (!isObj(m) || typeof m.id !== 'string' || m.id === '') return null;
  const from = str(m.fromName) !== '' ? str(m.fromName) : str(m.fromEmail);
  const timestamp = num(m.date);
  const tier = m.securityTier === 'blue' || m.securityTier === 'green' ? (m.securityTier as SecurityTier) : null;
  const provider = PROVIDERS.includes(str(m.provider)) ? (m.provider as Provider) : 'gmail';
  const secure = m.isSecure === true;
  return {
    id: secure ? m.id : regularEntryId(provider, m.id),
    type: secure ? 'secure' : 'regular',
    from,
    subject: str(m.subject),
    snippet: str(m.snippet),
    timestamp,
    isRead: bool(m.isRead),
    isStarred: bool(m.isStarred),
    isArchived: false,
    isSpam: false,
    isDraft: bool(m.isDraft),
    isSent: bool(m.isSent),
    labelIds: labelList(m.labelIds),
    securityTier: tier,
    raw: {
      id: m.id,
      provider,
      providerId: m.id,
      from,
      to: [],
      subject: str(m.subject),
      body: '',
      contentType: str(m.contentType, 'text/plain'),
      attachments: [],
      timestamp,
      labels: [],
      isRead: bool(m.isRead),
    },
  };
}

export function convertSyncPayload(payload: unknown): InboxMessage[] {
  const list = isObj(payload) && Array.isArray(payload.messages) ? payload.messages : [];
  return list.map(convertSyncMessage).filter((m): m is InboxMessage => m !== null);
}

export type ShellCallbacks = {
  onNewMessages(messages: InboxMessage[]): void;
  onCompose(): void;
  onRefresh(): void;
  onNavigate(path: string): void;
};

const revokedNotified = new Set<string>();

/**
 * A revoked token reported by the native poller is handled like a refresh that failed with a revoked token:
 * the stored browser session goes, and one lasting toast per account offers to reconnect.
 */
export function handleTokenRevoked(payload: unknown): void {
  const provider = isObj(payload) && PROVIDERS.includes(str(payload.provider)) ? (payload.provider as Provider) : 'gmail';
  const email = isObj(payload) ? str(payload.email) : '';
  const key = `${provider}:${email}`;
  if (revokedNotified.has(key)) return;
  revokedNotified.add(key);
  void removeSession(provider, email);
  useToastStore.getState().addToast('error', `Session expired for ${email}. Please reconnect.`, 0, {
    label: 'Reconnect',
    onAction: () => {
      void native
        .startOauth(provider)
        .then((result) => {
          if (!result.ok || !result.token) return;
          revokedNotified.delete(key);
          const t = result.token;
          useAccountsStore.getState().addAccount({ provider: t.provider, email: t.accountEmail, accessToken: t.accessToken, refreshToken: t.refreshToken, expiresAt: t.expiresAt });
        })
        .catch(() => undefined);
    },
  });
}

function backfillProgress(payload: unknown): void {
  if (!isObj(payload)) return;
  useSettingsStore.getState().setBackfillProgress({
    provider: str(payload.provider),
    email: str(payload.email),
    fetched: num(payload.fetched),
    estimatedTotal: num(payload.estimated_total),
  });
}

/** Subscribes to the shell's events for as long as the calling view is mounted (desktop setting only). */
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
