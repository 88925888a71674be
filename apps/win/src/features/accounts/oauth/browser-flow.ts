import { productApiRequest } from '../../../lib/api/product-api';
import { isInAppPath } from '../../../lib/bridge';
import { config } from '../../../lib/config';
import { toHex, randomBytes } from '../../../lib/random';
import type { Result } from '../../../lib/result';
import { useAccountsStore, useSsoStore } from '../stores/accounts-store';
import { OAUTH_RETURN_URL_KEY, writePending } from '../stores/pending-flow-storage';
import { LOG, TEXTS } from '../texts';
import { buildAuthorizationUrl } from './authorization-url';
import { createPkcePair } from './pkce';
import { providerOAuthConfig, type Provider } from './providers';
import { logOAuthFailure } from './security-events';
import { exchangeCode } from './token-api';

const CLIENT_ID_SETTING: Record<Provider, string> = {
  gmail: 'VITE_GMAIL_CLIENT_ID',
  outlook: 'VITE_OUTLOOK_CLIENT_ID',
  yahoo: 'VITE_YAHOO_CLIENT_ID',
};

/** What the browser road needs of its surroundings; tests give their own. */
export type BrowserFlowDeps = {
  clientIds: Record<Provider, string>;
  serverUrl: string;
  redirectUri: string;
  navigate(url: string): void;
  currentPath(): string;
  fetchFn: typeof fetch;
};

const defaultDeps = (): BrowserFlowDeps => ({
  clientIds: config.clientIds,
  serverUrl: config.serverUrl,
  // The desktop setting never starts this road; a deep link completes a flow started here.
  redirectUri: config.oauthRedirectUri,
  navigate: (url) => window.location.assign(url),
  currentPath: () => window.location.pathname + window.location.search,
  fetchFn: (input, init) => fetch(input, init),
});

/** Starts the browser road: parks a PKCE verifier on the product's API server and sends the window to the provider. */
export async function startOAuthFlow(provider: Provider, deps: BrowserFlowDeps = defaultDeps()): Promise<Result<void>> {
  const clientId = deps.clientIds[provider];
  if (!clientId) {
    const message = TEXTS.clientIdMissing(provider, CLIENT_ID_SETTING[provider]);
    logOAuthFailure(message);
    return { ok: false, error: { code: 'AUTH_ERROR', message, provider, retryable: false } };
  }
  const pkce = await createPkcePair();
  const state = toHex(randomBytes(16));
  const stored = await productApiRequest('pkceStore', { body: { state, code_verifier: pkce.codeVerifier } }, deps.serverUrl);
  if (!stored.ok || stored.value.status < 200 || stored.value.status >= 300) {
    logOAuthFailure(TEXTS.pkceStoreFailed);
    return { ok: false, error: { code: 'NETWORK_ERROR', message: TEXTS.pkceStoreFailed, provider, retryable: true } };
  }
  useAccountsStore.getState().setPendingOAuth({ provider, state });
  const url = buildAuthorizationUrl({ ...providerOAuthConfig[provider], provider, clientId, redirectUri: deps.redirectUri }, pkce, state);
  const here = deps.currentPath();
  if (isInAppPath(here)) writePending(OAUTH_RETURN_URL_KEY, here);
  deps.navigate(url);
  return { ok: true, value: undefined };
}

type Verifier = { kind: 'found'; verifier: string } | { kind: 'expired' } | { kind: 'missing' };

async function retrieveVerifier(state: string, serverUrl: string): Promise<Verifier> {
  const answer = await productApiRequest('pkceRetrieve', { body: { state } }, serverUrl);
  if (!answer.ok) return { kind: 'missing' };
  const { status, body } = answer.value;
  const fields = typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
  if (status < 200 || status >= 300) return fields.code === 'PKCE_EXPIRED' ? { kind: 'expired' } : { kind: 'missing' };
  return typeof fields.code_verifier === 'string' && fields.code_verifier !== ''
    ? { kind: 'found', verifier: fields.code_verifier }
    : { kind: 'missing' };
}

/** Asks for a single-sign-on session after a sign-in; every failure is ignored. */
async function pickUpSsoSession(serverUrl: string): Promise<void> {
  const answer = await productApiRequest('ssoSession', { credentials: 'include' }, serverUrl);
  if (!answer.ok || answer.value.status !== 200) return;
  const body = answer.value.body as Record<string, unknown> | null;
  const user = body?.user as Record<string, unknown> | undefined;
  if (body?.authenticated !== true || !user || typeof user.email !== 'string') return;
  const expiresAt = typeof body.expiresAt === 'number' ? body.expiresAt : 0;
  useSsoStore.getState().setSession({ name: String(user.name ?? ''), email: user.email, isAdmin: user.isAdmin === true }, expiresAt);
}

/** Completes a browser-road flow (also from a deep link). True, or the text to show the user. */
export async function handleCallback(code: string, state: string, deps: BrowserFlowDeps = defaultDeps()): Promise<true | string> {
  const store = useAccountsStore.getState();
  const pending = store.pendingOAuth;
  if (!pending) {
    logOAuthFailure(LOG.noPending);
    return TEXTS.connectFailed;
  }
  if (pending.state !== state) {
    logOAuthFailure(LOG.stateMismatch);
    store.setPendingOAuth(null);
    return TEXTS.connectFailed;
  }
  const verifier = await retrieveVerifier(state, deps.serverUrl);
  if (verifier.kind !== 'found') {
    logOAuthFailure(verifier.kind === 'expired' ? LOG.pkceExpired : LOG.pkceNotFound);
    store.setPendingOAuth(null);
    return verifier.kind === 'expired' ? TEXTS.loginTimedOut : TEXTS.connectFailed;
  }
  const exchanged = await exchangeCode(deps.serverUrl, pending.provider, code, { codeVerifier: verifier.verifier }, deps.redirectUri, deps.fetchFn);
  store.setPendingOAuth(null);
  if (!exchanged.ok) {
    logOAuthFailure(LOG.exchangeFailed(exchanged.error.message));
    return TEXTS.connectFailed;
  }
  useAccountsStore.getState().addAccount(exchanged.value);
  await pickUpSsoSession(deps.serverUrl).catch(() => undefined);
  return true;
}
