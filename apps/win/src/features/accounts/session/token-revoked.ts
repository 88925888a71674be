import { removeSession } from '../../../lib/storage/session-database';
import { useToastStore } from '../../../stores/toast-store';
import { connectDesktopAccount } from '../oauth/desktop-flow';
import { isProvider } from '../oauth/providers';
import { TEXTS } from '../texts';

const notified = new Set<string>();

/**
 * A revoked token reported by the native poller (`oauth:token-revoked`) is handled like a refresh that
 * failed with a revoked token: the stored browser session goes, and one lasting toast per account offers
 * to reconnect.
 */
export function handleTokenRevoked(payload: unknown): void {
  const p = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
  const provider = isProvider(p.provider) ? p.provider : 'gmail';
  const email = typeof p.email === 'string' ? p.email : '';
  const key = `${provider}:${email}`;
  if (email === '' || notified.has(key)) return;
  notified.add(key);
  void removeSession(provider, email);
  useToastStore.getState().addToast('error', TEXTS.sessionExpired(email), 0, {
    label: TEXTS.reconnect,
    onAction: () => {
      void connectDesktopAccount(provider).then((r) => r.ok && notified.delete(key));
    },
  });
}
