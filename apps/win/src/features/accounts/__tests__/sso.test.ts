// @vitest-environment jsdom
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { config } from '../../../lib/config';
import { completeSso } from '../components/sso-callback-page';
import { useSsoStore } from '../stores/accounts-store';

let answer: () => Response = () => HttpResponse.json({ user: { name: 'Ann', email: 'ann@x.io', isAdmin: true }, expiresAt: 99 });
const server = setupServer(http.post(`${config.serverUrl}/auth/sso/google/callback`, () => answer()));
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());

const pend = (state: string, returnUrl: string) => sessionStorage.setItem('dorv_pending_sso', JSON.stringify({ state, returnUrl }));

describe('single sign-on callback', () => {
  beforeEach(() => {
    sessionStorage.clear();
    localStorage.clear();
    useSsoStore.getState().clearSession();
  });

  it.each([
    ['?error=access_denied', null, { ok: false, message: 'Google login failed: access_denied' }],
    ['?state=s', ['s', '/admin'], { ok: false, message: 'Missing authorization code' }],
    ['?code=c&state=s', null, { ok: false, message: 'No pending SSO flow found. Please try logging in again.' }],
    ['?code=c&state=forged', ['s', '/admin'], { ok: false, message: 'State mismatch — possible CSRF attack. Please try again.' }],
    ['?code=c&state=s', ['s', '/admin/users'], { ok: true, returnUrl: '/admin/users' }],
    ['?code=c&state=s', ['s', '//evil.example/'], { ok: true, returnUrl: '/app' }],
  ] as const)('%s with pending %j', async (query, pending, outcome) => {
    if (pending) pend(pending[0], pending[1]);
    expect(await completeSso(new URLSearchParams(query))).toEqual(outcome);
    if (outcome.ok) expect(useSsoStore.getState()).toMatchObject({ isAuthenticated: true, user: { email: 'ann@x.io', isAdmin: true }, expiresAt: 99 });
    if (pending && query.includes('code')) expect(sessionStorage.getItem('dorv_pending_sso')).toBeNull();
  });

  it('shows the server\'s own message when it refuses', async () => {
    answer = () => HttpResponse.json({ error: { message: 'Domain not allowed' } }, { status: 403 });
    pend('s', '/app');
    expect(await completeSso(new URLSearchParams('?code=c&state=s'))).toEqual({ ok: false, message: 'Domain not allowed' });
    answer = () => new HttpResponse('oops', { status: 500 });
    pend('s', '/app');
    expect(await completeSso(new URLSearchParams('?code=c&state=s'))).toEqual({ ok: false, message: 'SSO login failed' });
    expect(useSsoStore.getState().isAuthenticated).toBe(false);
  });
});
