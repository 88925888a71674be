import { isDesktopShell } from '../lib/bridge';
import { native } from '../lib/native-commands';
import { loadSessions } from '../lib/storage/session-database';
import { useAccountsStore, type ConnectedAccount } from '../stores/accounts-store';
import type { Provider } from '../stores/inbox-store';

const PROVIDERS: readonly string[] = ['gmail', 'outlook', 'yahoo'];
const isProvider = (p: unknown): p is Provider => typeof p === 'string' && PROVIDERS.includes(p);

/**
 * Brings back the connected accounts at start: from the encrypted session database, and in the desktop
 * setting also from the native side (its connected providers, each with a fresh token).
 */
export async function restoreSession(): Promise<void> {
  const store = useAccountsStore.getState();
  try {
    const stored = await loadSessions();
    if (stored.ok) {
      for (const s of stored.value) {
        if (isProvider(s.provider)) store.addAccount({ provider: s.provider, email: s.email, accessToken: '', refreshToken: s.refreshToken, expiresAt: 0 });
      }
    }
    if (isDesktopShell()) {
      const connected = await native.getConnectedProviders().catch(() => []);
      for (const { provider, email } of Array.isArray(connected) ? connected : []) {
        if (!isProvider(provider) || typeof email !== 'string') continue;
        const fresh = await native.refreshOauthToken(provider, email).catch(() => null);
        const account: ConnectedAccount = fresh
          ? { provider, email, accessToken: fresh.accessToken, refreshToken: fresh.refreshToken, expiresAt: fresh.expiresAt }
          : { provider, email, accessToken: '', refreshToken: '', expiresAt: 0 };
        store.addAccount(account);
      }
    }
  } finally {
    store.setRestored(true);
  }
}
