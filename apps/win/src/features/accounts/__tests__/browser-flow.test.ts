// @vitest-environment jsdom
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { config } from '../../../lib/config';
import { useSecurityLog } from '../../../stores/security-log';
import { handleCallback, startOAuthFlow, type BrowserFlowDeps } from '../oauth/browser-flow';
import { challengeOf } from '../oauth/pkce';
import { initialAccountsState, useAccountsStore } from '../stores/accounts-store';

const API = 'http://127.0.0.1:9/api';
const REDIRECT = 'http://127.0.0.1:9/auth/callback';
let parked = new Map<string, string>();
let expired = false;
let tokenStatus = 200;
let exchanges: unknown[] = [];

const server = setupServer(
  http.post(`${API}/oauth/pkce/store`, async ({ request }) => {
    const body = (await request.json()) as { state: string; code_verifier: string };
    parked.set(body.state, body.code_verifier);
    return HttpResponse.json({ ok: true });
  }),
  http.post(`${API}/oauth/pkce/retrieve`, async ({ request }) => {
    const { state } = (await request.json()) as { state: string };
    if (expired) return HttpResponse.json({ code: 'PKCE_EXPIRED' }, { status: 410 });
    const verifier = parked.get(state);
    parked.delete(state);
    return verifier ? HttpResponse.json({ code_verifier: verifier }) : HttpResponse.json({ code: 'PKCE_NOT_FOUND' }, { status: 404 });
  }),
  http.post(`${API}/oauth/:provider/token`, async ({ request }) => {
    exchanges.push(await request.json());
    if (tokenStatus !== 200) return new HttpResponse('no', { status: tokenStatus });
    return HttpResponse.json({ access_token: 'at', refresh_token: 'rt', expires_in: 3600, email: 'ann@x.io', display_name: 'Ann' });
  }),
  http.get(`${API}/auth/sso/session`, () => HttpResponse.json({ authenticated: false })),
  http.post(`${config.serverUrl}/analytics/event`, () => new HttpResponse(null, { status: 204 })),
);
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());

let navigatedTo = '';
const deps: BrowserFlowDeps = {
  clientIds: { gmail: 'gid', outlook: 'oid', yahoo: '' },
  serverUrl: API,
  redirectUri: REDIRECT,
  navigate: (url) => void (navigatedTo = url),
  currentPath: () => '/app/settings',
  fetchFn: (i, init) => fetch(i, init),
};

async function start(): Promise<string> {
  expect((await startOAuthFlow('gmail', deps)).ok).toBe(true);
  return new URL(navigatedTo).searchParams.get('state') ?? '';
}

describe('browser sign-in road', () => {
  beforeEach(() => {
    sessionStorage.clear();
    localStorage.clear();
    parked = new Map();
    expired = false;
    tokenStatus = 200;
    exchanges = [];
    useAccountsStore.setState(initialAccountsState());
    useSecurityLog.getState().clearEvents();
  });

  it('parks the verifier under a 32-hex state and sends the window to the provider with its challenge', async () => {
    const state = await start();
    expect(state).toMatch(/^[0-9a-f]{32}$/);
    const url = new URL(navigatedTo);
    expect(url.searchParams.get('code_challenge')).toBe(await challengeOf(parked.get(state) ?? ''));
    expect(url.searchParams.get('redirect_uri')).toBe(REDIRECT);
    expect(useAccountsStore.getState().pendingOAuth).toEqual({ provider: 'gmail', state });
    expect(sessionStorage.getItem('dorv_oauth_return_url')).toBe('/app/settings');
  });

  it('refuses a provider without a client identifier, naming the setting', async () => {
    const r = await startOAuthFlow('yahoo', deps);
    expect(r.ok ? '' : r.error.message).toBe('OAuth client ID not configured for yahoo. Set VITE_YAHOO_CLIENT_ID when building the page.');
  });

  type Case = [string, (state: string) => Promise<true | string>, true | string, string | null];
  it.each<Case>([
    ['a matching state completes with the parked verifier', (s) => handleCallback('c1', s, deps), true, null],
    ['no pending flow', async () => {
      useAccountsStore.getState().setPendingOAuth(null);
      return handleCallback('c1', 'x', deps);
    }, 'Failed to connect account. Please try again.', 'No pending OAuth flow found'],
    ['a state mismatch clears the flow, so the right state fails next', async (s) => {
      await handleCallback('c1', 'forged', deps);
      return handleCallback('c1', s, deps);
    }, 'Failed to connect account. Please try again.', 'No pending OAuth flow found'],
    ['an expired verifier', (s) => {
      expired = true;
      return handleCallback('c1', s, deps);
    }, 'Login timed out. Please try again.', 'PKCE verifier expired — user took too long on consent screen.'],
    ['a verifier the server does not know', (s) => {
      parked.clear();
      return handleCallback('c1', s, deps);
    }, 'Failed to connect account. Please try again.', 'PKCE verifier not found on server.'],
    ['a failed exchange', (s) => {
      tokenStatus = 400;
      return handleCallback('c1', s, deps);
    }, 'Failed to connect account. Please try again.', 'Token exchange failed: Token exchange failed: 400'],
  ])('%s', async (_name, run, outcome, logged) => {
    const state = await start();
    expect(await run(state)).toBe(outcome);
    expect(useAccountsStore.getState().pendingOAuth).toBeNull();
    const log = useSecurityLog.getState().events;
    if (logged === null) {
      expect(log).toEqual([]);
      expect(useAccountsStore.getState().connectedAccounts.map((a) => [a.email, a.refreshToken, a.displayName])).toEqual([['ann@x.io', 'rt', 'Ann']]);
      expect(exchanges).toEqual([{ code: 'c1', code_verifier: expect.stringMatching(/^[\w-]{43}$/), redirect_uri: REDIRECT, scope: expect.stringContaining('gmail.readonly') }]);
    } else {
      expect(log[0]).toMatchObject({ type: 'oauth_failure', details: logged });
      expect(useAccountsStore.getState().connectedAccounts).toEqual([]);
    }
  });
});
