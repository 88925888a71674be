import { isDesktopShell } from '../../../lib/bridge';
import { loadSessions } from '../../../lib/storage/session-database';
import { isProvider } from '../oauth/providers';
import { useAccountsStore } from '../stores/accounts-store';
import { nativeAccountsDeps, waitForNativeAccounts, type NativeAccountsDeps } from './native-accounts';

/**
 * Brings back the connected accounts at start, keeping their order (the first is the primary identity):
 * in the desktop setting from the native side, which keeps the refresh tokens, each refreshed once; in the
 * browser setting from the encrypted session database. The account guard waits for this.
 */
export async function restoreSession(deps: NativeAccountsDeps = nativeAccountsDeps, desktop = isDesktopShell()): Promise<void> {
  const store = useAccountsStore.getState();
  try {
    if (desktop) {
      const listed = await waitForNativeAccounts(deps);
      for (const a of listed) {
        store.addAccount({ provider: a.provider, email: a.email, accessToken: '', refreshToken: '', expiresAt: 0 }, { silent: true });
      }
      await Promise.allSettled(
        listed.map(async (a) => {
          const fresh = await deps.refresh(a.provider, a.email);
          if (!fresh.accessToken) return;
          const current = useAccountsStore.getState().connectedAccounts.find((c) => c.email.toLowerCase() === a.email.toLowerCase());
          if (!current) return;
          useAccountsStore.getState().updateAccount({
            ...current,
            accessToken: fresh.accessToken,
            refreshToken: fresh.refreshToken,
            expiresAt: fresh.expiresAt,
          });
        }),
      );
      return;
    }
    const stored = await loadSessions();
    if (!stored.ok) return;
    for (const s of stored.value) {
      if (!isProvider(s.provider) || !s.refreshToken) continue;
      const account = { provider: s.provider, email: s.email, accessToken: '', refreshToken: s.refreshToken, expiresAt: 0 };
      // An account already listed from session storage (a reload) gets its refresh token back in place.
      if (useAccountsStore.getState().getTokens(s.provider, s.email)) useAccountsStore.getState().updateAccount(account);
      else store.addAccount(account, { silent: true });
    }
  } catch {
    // A failed restore leaves no accounts; the guard then sends the user to sign in.
  } finally {
    useAccountsStore.getState().setSessionRestored(true);
  }
}
