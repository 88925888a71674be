import { describe, expect, it } from 'vitest';
import { buildAuthorizationUrl } from '../oauth/authorization-url';
import { challengeOf, createPkcePair } from '../oauth/pkce';
import { providerOAuthConfig, type Provider } from '../oauth/providers';
import { refreshTokens } from '../oauth/token-api';
import type { ConnectedAccount } from '../oauth/connected-account';

describe('PKCE', () => {
  it('matches the RFC 7636 Appendix B vector', async () => {
    expect(await challengeOf('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('makes a 43-character URL-safe verifier with its own challenge, fresh each time', async () => {
    const a = await createPkcePair();
    const b = await createPkcePair();
    expect(a.codeVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(a.codeChallenge).toBe(await challengeOf(a.codeVerifier));
    expect(a.codeVerifier).not.toBe(b.codeVerifier);
  });
});

describe('authorisation addresses', () => {
  const pkce = { codeChallenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM' };
  const url = (provider: Provider) =>
    buildAuthorizationUrl({ ...providerOAuthConfig[provider], provider, clientId: 'cid', redirectUri: 'https://dorv.io/auth/callback' }, pkce, 'st4te');
  const common =
    'client_id=cid&redirect_uri=https%3A%2F%2Fdorv.io%2Fauth%2Fcallback&response_type=code&scope=SCOPES&state=st4te' +
    '&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256';
  const g = 'https%3A%2F%2Fwww.googleapis.com%2Fauth%2F';
  const m = 'https%3A%2F%2Fgraph.microsoft.com%2F';

  it.each([
    [
      'gmail',
      'https://accounts.google.com/o/oauth2/v2/auth?',
      `openid+profile+email+${g}gmail.readonly+${g}gmail.send+${g}gmail.labels+${g}contacts.readonly+${g}contacts.other.readonly`,
      '&access_type=offline&prompt=consent&include_granted_scopes=true',
    ],
    ['outlook', 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize?', `openid+offline_access+${m}Mail.Read+${m}Mail.Send+${m}Contacts.Read`, '&prompt=consent'],
    ['yahoo', 'https://api.login.yahoo.com/oauth2/request_auth?', 'openid+email+profile+mail-w', ''],
  ] as const)('%s', (provider, endpoint, scopes, extra) => {
    expect(url(provider)).toBe(endpoint + common.replace('SCOPES', scopes) + extra);
  });
});

describe('refreshTokens', () => {
  const record: ConnectedAccount = { provider: 'gmail', email: 'ann@x.io', accessToken: 'old', refreshToken: 'rt-old', expiresAt: 1, displayName: 'Ann' };
  const NOW = 1_000_000;
  const answer = (status: number, body: string) => async () => new Response(body, { status });

  it.each([
    ['rotated token and display name', answer(200, '{"access_token":"a1","refresh_token":"rt-new","expires_in":600,"display_name":"Ann B"}'), { ok: true, value: { ...record, accessToken: 'a1', refreshToken: 'rt-new', expiresAt: NOW + 600_000, displayName: 'Ann B' } }],
    ['no refresh token keeps the old one', answer(200, '{"access_token":"a1","expires_in":600}'), { ok: true, value: { ...record, accessToken: 'a1', expiresAt: NOW + 600_000 } }],
    ['missing expires_in counts 3,600 s', answer(200, '{"access_token":"a1"}'), { ok: true, value: { ...record, accessToken: 'a1', expiresAt: NOW + 3_600_000 } }],
    ['non-positive expires_in counts 3,600 s', answer(200, '{"access_token":"a1","expires_in":-5}'), { ok: true, value: { ...record, accessToken: 'a1', expiresAt: NOW + 3_600_000 } }],
    ['429', answer(429, ''), { ok: false, error: { code: 'RATE_LIMITED', message: 'Token refresh rate limited', provider: 'gmail', retryable: true } }],
    ['401 with a message', answer(401, '{"message":"revoked by user"}'), { ok: false, error: { code: 'TOKEN_REVOKED', message: 'Token expired or revoked: revoked by user', provider: 'gmail', retryable: false } }],
    ['401 without JSON', answer(401, '<html>'), { ok: false, error: { code: 'TOKEN_REVOKED', message: 'Token expired or revoked: HTTP 401', provider: 'gmail', retryable: false } }],
    ['400 JSON without message', answer(400, '{"error":"invalid_grant"}'), { ok: false, error: { code: 'AUTH_ERROR', message: 'Token refresh failed: {"error":"invalid_grant"}', provider: 'gmail', retryable: false } }],
    ['503 is retryable', answer(503, 'down'), { ok: false, error: { code: 'AUTH_ERROR', message: 'Token refresh failed: HTTP 503', provider: 'gmail', retryable: true } }],
    ['200 without an access token', answer(200, '{}'), { ok: false, error: { code: 'AUTH_ERROR', message: 'Token refresh failed: no access token in the answer', provider: 'gmail', retryable: true } }],
    ['network failure', async () => Promise.reject(new TypeError('Failed to fetch')), { ok: false, error: { code: 'NETWORK_ERROR', message: 'Token refresh network error: Failed to fetch', provider: 'gmail', retryable: true } }],
  ] as const)('%s', async (_name, fetchFn, expected) => {
    expect(await refreshTokens('https://api.test/', record, fetchFn as typeof fetch, undefined, () => NOW)).toEqual(expected);
  });

  it('posts the refresh token, and the platform only when given', async () => {
    const seen: Array<[string, unknown]> = [];
    const fetchFn = (async (url: string, init: RequestInit) => {
      seen.push([url, JSON.parse(String(init.body))]);
      return new Response('{"access_token":"a"}');
    }) as unknown as typeof fetch;
    await refreshTokens('https://api.test/', record, fetchFn);
    await refreshTokens('https://api.test', record, fetchFn, 'desktop');
    expect(seen).toEqual([
      ['https://api.test/oauth/gmail/refresh', { refresh_token: 'rt-old' }],
      ['https://api.test/oauth/gmail/refresh', { refresh_token: 'rt-old', platform: 'desktop' }],
    ]);
  });
});
