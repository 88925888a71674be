import type { AppError, Result } from '../../../lib/result';
import { accountKey, expiresAtFrom, type ConnectedAccount } from './connected-account';
import type { PkcePair } from './pkce';
import { providerOAuthConfig, type Provider } from './providers';

export type FetchFn = typeof fetch;

/** Margin before expiry within which a token counts as expiring. */
export const EXPIRY_MARGIN_MS = 300_000;

export const isExpiring = (record: Pick<ConnectedAccount, 'expiresAt'>, marginMs = EXPIRY_MARGIN_MS, now = Date.now()): boolean =>
  now >= record.expiresAt - marginMs;

const fail = <T>(code: string, message: string, provider: Provider, retryable: boolean): Result<T> => ({
  ok: false,
  error: { code, message, provider, retryable } satisfies AppError,
});

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const thrownMessage = (e: unknown): string => (e instanceof Error && e.message ? e.message : 'unknown');

async function readJson(response: Response): Promise<{ json: unknown; isJson: boolean }> {
  const body = await response.text().catch(() => '');
  try {
    return { json: JSON.parse(body) as unknown, isJson: true };
  } catch {
    return { json: null, isJson: false };
  }
}

const base = (serverUrl: string) => serverUrl.replace(/\/+$/, '');

/** Exchanges an authorisation code through the product's API server (cookies sent). */
export async function exchangeCode(
  serverUrl: string,
  provider: Provider,
  code: string,
  pkce: Pick<PkcePair, 'codeVerifier'>,
  redirectUri: string,
  fetchFn: FetchFn = fetch,
  now: () => number = Date.now,
): Promise<Result<ConnectedAccount>> {
  let response: Response;
  try {
    response = await fetchFn(`${base(serverUrl)}/oauth/${provider}/token`, {
      method: 'POST',
      credentials: 'include',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        code,
        code_verifier: pkce.codeVerifier,
        redirect_uri: redirectUri,
        scope: providerOAuthConfig[provider].scopes.join(' '),
      }),
    });
  } catch (e) {
    return fail('NETWORK_ERROR', `Token exchange network error: ${thrownMessage(e)}`, provider, true);
  }
  if (!response.ok) return fail('AUTH_ERROR', `Token exchange failed: ${response.status}`, provider, response.status >= 500);
  const { json } = await readJson(response);
  const body = (typeof json === 'object' && json !== null ? json : {}) as Record<string, unknown>;
  const accessToken = text(body.access_token);
  const email = text(body.email);
  // An answer without a token or an address connects nothing: it is a failed exchange, not an account.
  if (!accessToken || !email) return fail('AUTH_ERROR', 'Token exchange failed: incomplete answer', provider, false);
  const account: ConnectedAccount = {
    provider,
    email,
    accessToken,
    refreshToken: text(body.refresh_token) ?? '',
    expiresAt: expiresAtFrom(body.expires_in, now()),
  };
  const displayName = text(body.display_name);
  if (displayName) account.displayName = displayName;
  return { ok: true, value: account };
}

/** Refreshes one account's access token through the product's API server. */
export async function refreshTokens(
  serverUrl: string,
  record: ConnectedAccount,
  fetchFn: FetchFn = fetch,
  platform?: string,
  now: () => number = Date.now,
): Promise<Result<ConnectedAccount>> {
  const { provider } = record;
  let response: Response;
  try {
    response = await fetchFn(`${base(serverUrl)}/oauth/${provider}/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(platform ? { refresh_token: record.refreshToken, platform } : { refresh_token: record.refreshToken }),
    });
  } catch (e) {
    return fail('NETWORK_ERROR', `Token refresh network error: ${thrownMessage(e)}`, provider, true);
  }
  if (response.status === 429) return fail('RATE_LIMITED', 'Token refresh rate limited', provider, true);
  const { json, isJson } = await readJson(response);
  if (!response.ok) {
    const message = isJson && typeof json === 'object' && json !== null ? (json as Record<string, unknown>).message : undefined;
    const detail = typeof message === 'string' ? message : isJson ? JSON.stringify(json) : `HTTP ${response.status}`;
    if (response.status === 401) return fail('TOKEN_REVOKED', `Token expired or revoked: ${detail}`, provider, false);
    return fail('AUTH_ERROR', `Token refresh failed: ${detail}`, provider, response.status >= 500);
  }
  const body = (typeof json === 'object' && json !== null ? json : {}) as Record<string, unknown>;
  const accessToken = text(body.access_token);
  if (!accessToken) return fail('AUTH_ERROR', 'Token refresh failed: no access token in the answer', provider, true);
  const fresh: ConnectedAccount = {
    ...record,
    accessToken,
    // A server that does not rotate leaves refresh_token out: the old one stays valid.
    refreshToken: text(body.refresh_token) ?? record.refreshToken,
    expiresAt: expiresAtFrom(body.expires_in, now()),
  };
  const displayName = text(body.display_name);
  if (displayName) fresh.displayName = displayName;
  return { ok: true, value: fresh };
}

