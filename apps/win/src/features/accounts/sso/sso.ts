import { productApiRequest } from '../../../lib/api/product-api';
import { isDesktopShell } from '../../../lib/bridge';
import { config } from '../../../lib/config';
import { randomBytes, toHex } from '../../../lib/random';
import { useSsoStore, type SsoUser } from '../stores/accounts-store';
import { PENDING_SSO_KEY, writePending } from '../stores/pending-flow-storage';

/** Single sign-on of the web site: on when a client identifier is configured, never in the desktop setting. */
export const ssoEnabled = (): boolean => config.ssoClientId !== '' && !isDesktopShell();

const SSO_AUTH_ENDPOINT = 'https://accounts.google.com/o/oauth2/v2/auth';

/** A user record from the server, or null when it is not one. */
export function parseSsoUser(v: unknown): SsoUser | null {
  if (typeof v !== 'object' || v === null) return null;
  const u = v as Record<string, unknown>;
  if (typeof u.email !== 'string' || u.email === '') return null;
  return { name: typeof u.name === 'string' ? u.name : '', email: u.email, isAdmin: u.isAdmin === true };
}

/** Once per page: asks the server for the single-sign-on session (cookies sent). */
export async function checkSsoSession(): Promise<void> {
  const store = useSsoStore.getState();
  if (!ssoEnabled()) return store.setLoading(false);
  const answer = await productApiRequest('ssoSession', { credentials: 'include' });
  if (answer.ok && answer.value.status >= 200 && answer.value.status < 300) {
    const body = answer.value.body as Record<string, unknown> | null;
    const user = parseSsoUser(body?.user);
    if (body?.authenticated === true && user && typeof body.expiresAt === 'number') return store.setSession(user, body.expiresAt);
  }
  store.clearSession();
}

/** Sends the window to Google's sign-in; the callback page completes it. */
export function startSsoLogin(returnUrl = '/app', navigate: (url: string) => void = (u) => window.location.assign(u)): void {
  const state = toHex(randomBytes(32));
  writePending(PENDING_SSO_KEY, JSON.stringify({ state, returnUrl }));
  const params = new URLSearchParams({
    client_id: config.ssoClientId,
    redirect_uri: config.ssoRedirectUri,
    response_type: 'code',
    scope: 'openid email profile',
    state,
    prompt: 'select_account',
  });
  navigate(`${SSO_AUTH_ENDPOINT}?${params.toString()}`);
}

export async function ssoLogout(): Promise<void> {
  await productApiRequest('ssoLogout', { credentials: 'include' }).catch(() => undefined);
  useSsoStore.getState().clearSession();
}

/** The single-sign-on hook of the web site's views. */
export function useSso() {
  const { isLoading, isAuthenticated, user } = useSsoStore();
  return { startSsoLogin, logout: ssoLogout, isLoading, isAuthenticated, user, isAdmin: user?.isAdmin === true };
}
