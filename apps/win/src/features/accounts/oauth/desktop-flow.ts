import type { Result } from '../../../lib/result';
import { native, type OAuthToken } from '../../../lib/native-commands';
import { useAccountsStore } from '../stores/accounts-store';
import { TEXTS } from '../texts';
import type { ConnectedAccount } from './connected-account';
import { providerBrand, type Provider } from './providers';
import { logOAuthFailure } from './security-events';

export const accountFromToken = (t: OAuthToken): ConnectedAccount => ({
  provider: t.provider,
  email: t.accountEmail,
  accessToken: t.accessToken,
  refreshToken: t.refreshToken,
  expiresAt: t.expiresAt,
});

/** The user text for a failed sign-in, from the provider and the failure's message (first match wins). */
export function signInErrorText(provider: Provider, message: string | undefined): string {
  const m = (message ?? '').toLowerCase();
  const has = (...words: string[]) => words.some((w) => m.includes(w));
  if (provider === 'yahoo' || has('yahoo')) return TEXTS.yahooSoon;
  if (has('failed to fetch', 'network', 'request failed', 'listener')) return TEXTS.offline;
  if (has('cancelled', 'canceled', 'access_denied')) return TEXTS.cancelled(provider === 'gmail' ? 'Google' : 'Microsoft');
  if (has('timed out', 'timeout')) return TEXTS.signInTimedOut;
  return TEXTS.signInFailed;
}

/**
 * Connects an account in the desktop setting: the native side runs the whole OAuth flow and keeps the
 * refresh token; the page adds the account it answers. A failure is the user text, also logged. This build
 * offers no Yahoo sign-in: that is said at once, and as nothing was tried, nothing is logged.
 */
export async function connectDesktopAccount(provider: Provider): Promise<Result<ConnectedAccount>> {
  if (provider === 'yahoo') return { ok: false, error: { code: 'AUTH_ERROR', message: TEXTS.yahooSoon, provider, retryable: false } };
  let message: string | undefined;
  let rejected = '';
  try {
    const result = await native.startOauth(provider);
    if (result.ok) {
      const account = accountFromToken(result.token);
      const store = useAccountsStore.getState();
      // Connecting an address that is connected already (a reconnect) renews its tokens in place.
      if (store.getTokens(account.provider, account.email)) store.updateAccount(account);
      else store.addAccount(account);
      return { ok: true, value: account };
    }
    message = result.message;
  } catch (e) {
    // A rejected call shows the general text whatever it says.
    rejected = typeof e === 'string' ? e : e instanceof Error ? e.message : 'rejected';
  }
  const text = signInErrorText(provider, message);
  logOAuthFailure(`${providerBrand(provider)} sign-in failed: ${message ?? rejected ?? 'no answer'}`);
  return { ok: false, error: { code: 'AUTH_ERROR', message: text, provider, retryable: true } };
}
