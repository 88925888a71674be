import { saveSession } from '../../../lib/storage/session-database';
import { accountKey } from '../oauth/connected-account';
import { useAccountsStore } from '../stores/accounts-store';

/**
 * Browser setting only: every account with a refresh token is written once per page life to the encrypted
 * session database, so it comes back after a restart. (The desktop page never keeps refresh tokens: the
 * native credential store does.) Returns the unsubscribe.
 */
export function startSessionPersistence(save = saveSession): () => void {
  const written = new Set<string>();
  const persist = () => {
    for (const a of useAccountsStore.getState().connectedAccounts) {
      const key = accountKey(a);
      if (!a.refreshToken || written.has(key)) continue;
      written.add(key);
      void save({ provider: a.provider, email: a.email, refreshToken: a.refreshToken, storedAt: Date.now() }).catch(() => undefined);
    }
  };
  persist();
  return useAccountsStore.subscribe((s, prev) => {
    if (s.connectedAccounts !== prev.connectedAccounts) persist();
  });
}
