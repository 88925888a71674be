import { isDesktopShell } from '../../../lib/bridge';
import { config } from '../../../lib/config';
import { native } from '../../../lib/native-commands';
import type { AppError, Result } from '../../../lib/result';
import { removeSession } from '../../../lib/storage/session-database';
import { useToastStore } from '../../../stores/toast-store';
import { useAccountsStore } from '../stores/accounts-store';
import { TEXTS } from '../texts';
import { accountKey, type ConnectedAccount } from './connected-account';
import { TokenManager } from './token-manager';

/** The desktop refresh: the native side holds the refresh token and answers the fresh record. */
export async function nativeRefresh(record: ConnectedAccount): Promise<Result<ConnectedAccount>> {
  try {
    const fresh = await native.refreshOauthToken(record.provider, record.email);
    return {
      ok: true,
      value: { ...record, accessToken: fresh.accessToken, refreshToken: fresh.refreshToken, expiresAt: fresh.expiresAt },
    };
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : 'Native token refresh failed';
    return { ok: false, error: { code: 'AUTH_ERROR', message, provider: record.provider, retryable: true } };
  }
}

export const REFRESH_WARNING_INTERVAL_MS = 30_000;

/** How a failed refresh reaches the user: a revoked token asks to reconnect; others warn at most every 30 s. */
export function refreshErrorReporter(reconnect: (record: ConnectedAccount) => void, now = Date.now) {
  let lastWarning = -Infinity;
  return (record: ConnectedAccount, error: AppError) => {
    const toasts = useToastStore.getState();
    if (error.code === 'TOKEN_REVOKED') {
      void removeSession(record.provider, record.email);
      toasts.addToast('error', TEXTS.sessionExpired(record.email), 0, { label: TEXTS.reconnect, onAction: () => reconnect(record) });
      return;
    }
    if (now() - lastWarning < REFRESH_WARNING_INTERVAL_MS) return;
    lastWarning = now();
    toasts.addToast('warning', TEXTS.refreshFailed(record.email));
  };
}

let pageManager: { manager: TokenManager; unsubscribe: () => void } | null = null;

/**
 * The one token manager of the page, fed with every connected account; an account that leaves the
 * accounts store leaves the manager (its timers go with it), and every refreshed record goes back into the
 * store. `reconnect` starts the provider's sign-in again.
 */
export function startPageTokenManager(reconnect: (record: ConnectedAccount) => void): TokenManager {
  if (pageManager) return pageManager.manager;
  const desktop = isDesktopShell();
  const manager = new TokenManager(
    config.serverUrl,
    (record) => useAccountsStore.getState().updateAccount(record),
    desktop
      ? { platform: 'desktop', disableAutoRefresh: true, customRefreshFn: nativeRefresh, onRefreshError: refreshErrorReporter(reconnect) }
      : { onRefreshError: refreshErrorReporter(reconnect) },
  );
  const held = new Set<string>();
  const sync = (accounts: ConnectedAccount[]) => {
    const now = new Set(accounts.map(accountKey));
    for (const a of accounts) {
      const key = accountKey(a);
      // New accounts join; a held one whose tokens changed outside the manager (a reconnect) is taken anew.
      if (held.has(key) && manager.getTokens(a.provider, a.email)?.accessToken === a.accessToken) continue;
      held.add(key);
      manager.setTokens(a);
    }
    for (const key of [...held]) {
      if (now.has(key)) continue;
      held.delete(key);
      const gone = manager.getAllTokens().find((r) => accountKey(r) === key);
      if (gone) manager.removeTokens(gone.provider, gone.email);
    }
  };
  sync(useAccountsStore.getState().connectedAccounts);
  const unsubscribe = useAccountsStore.subscribe((s, prev) => {
    if (s.connectedAccounts !== prev.connectedAccounts) sync(s.connectedAccounts);
  });
  pageManager = { manager, unsubscribe };
  return manager;
}

/** The page's token manager, once started (the root starts it). */
export const pageTokenManager = (): TokenManager | null => pageManager?.manager ?? null;

/** Tests only: forgets the page's manager. */
export function stopPageTokenManager(): void {
  pageManager?.unsubscribe();
  pageManager?.manager.dispose();
  pageManager = null;
}
