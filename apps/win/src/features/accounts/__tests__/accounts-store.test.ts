// @vitest-environment jsdom
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { config } from '../../../lib/config';
import type { ConnectedAccount } from '../oauth/connected-account';
import { CONNECTED_ACCOUNTS_KEY, initialAccountsState, useAccountsStore } from '../stores/accounts-store';

const events: unknown[] = [];
const server = setupServer(
  http.post(`${config.serverUrl}/analytics/event`, async ({ request }) => {
    events.push(await request.json());
    return new HttpResponse(null, { status: 204 });
  }),
);
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());

const acct = (provider: ConnectedAccount['provider'], email: string, over: Partial<ConnectedAccount> = {}): ConnectedAccount => ({
  provider,
  email,
  accessToken: `at-${email}`,
  refreshToken: `rt-${email}`,
  expiresAt: 1,
  ...over,
});
const settle = () => new Promise((r) => setTimeout(r, 50));

type Step = [string, (s: ReturnType<typeof useAccountsStore.getState>) => void];

describe('accounts store', () => {
  beforeEach(() => {
    sessionStorage.clear();
    localStorage.clear();
    events.length = 0;
    useAccountsStore.setState(initialAccountsState());
  });

  it.each<[string, Step[], { emails: string[]; primary: string | null; events: unknown[] }]>([
    [
      'the first account is primary and stays so; events count the channels',
      [
        ['add ann', (s) => s.addAccount(acct('gmail', 'ann@x.io'))],
        ['add bob', (s) => s.addAccount(acct('outlook', 'bob@x.io'))],
      ],
      {
        emails: ['ann@x.io', 'bob@x.io'],
        primary: 'ann@x.io',
        events: [
          { type: 'account_created', securityLevel: 1, provider: 'gmail' },
          { type: 'channel_added', securityLevel: 1, provider: 'gmail' },
          { type: 'channel_added', securityLevel: 2, provider: 'outlook' },
        ],
      },
    ],
    [
      'an address already connected in another letter case changes nothing and sends nothing',
      [
        ['add ann', (s) => s.addAccount(acct('gmail', 'ann@x.io'))],
        ['add ANN', (s) => s.addAccount(acct('outlook', 'ANN@X.IO'))],
      ],
      { emails: ['ann@x.io'], primary: 'ann@x.io', events: [{ type: 'account_created', securityLevel: 1, provider: 'gmail' }, { type: 'channel_added', securityLevel: 1, provider: 'gmail' }] },
    ],
    [
      'removing the primary leaves none until another account is added',
      [
        ['add ann', (s) => s.addAccount(acct('gmail', 'ann@x.io'), { silent: true })],
        ['add bob', (s) => s.addAccount(acct('outlook', 'bob@x.io'), { silent: true })],
        ['remove ann', (s) => s.removeAccount('gmail', 'ann@x.io')],
      ],
      { emails: ['bob@x.io'], primary: null, events: [{ type: 'channel_removed', securityLevel: 1, provider: 'gmail' }] },
    ],
    [
      'a primary-less store takes the next account added as primary',
      [
        ['add ann', (s) => s.addAccount(acct('gmail', 'ann@x.io'), { silent: true })],
        ['add bob', (s) => s.addAccount(acct('outlook', 'bob@x.io'), { silent: true })],
        ['remove ann', (s) => s.removeAccount('gmail', 'ann@x.io')],
        ['add cy', (s) => s.addAccount(acct('yahoo', 'cy@x.io'), { silent: true })],
      ],
      { emails: ['bob@x.io', 'cy@x.io'], primary: 'cy@x.io', events: [{ type: 'channel_removed', securityLevel: 1, provider: 'gmail' }] },
    ],
    [
      'an update keeps the order, so the primary never moves',
      [
        ['add ann', (s) => s.addAccount(acct('gmail', 'ann@x.io'), { silent: true })],
        ['add bob', (s) => s.addAccount(acct('outlook', 'bob@x.io'), { silent: true })],
        ['update ann', (s) => s.updateAccount(acct('gmail', 'ann@x.io', { accessToken: 'new' }))],
        ['update unknown', (s) => s.updateAccount(acct('gmail', 'zed@x.io'))],
      ],
      { emails: ['ann@x.io', 'bob@x.io'], primary: 'ann@x.io', events: [] },
    ],
    [
      'remove needs the exact provider and address',
      [
        ['add ann', (s) => s.addAccount(acct('gmail', 'ann@x.io'), { silent: true })],
        ['remove other provider', (s) => s.removeAccount('outlook', 'ann@x.io')],
      ],
      { emails: ['ann@x.io'], primary: 'ann@x.io', events: [] },
    ],
  ])('%s', async (_name, steps, expected) => {
    for (const [, step] of steps) step(useAccountsStore.getState());
    await settle();
    const s = useAccountsStore.getState();
    expect(s.connectedAccounts.map((a) => a.email)).toEqual(expected.emails);
    expect(s.primaryEmail).toBe(expected.primary);
    expect(events).toEqual(expected.events);
  });

  it('session storage keeps who is connected, never a token, and a reload reads it back in order', () => {
    const s = useAccountsStore.getState();
    s.addAccount(acct('outlook', 'bob@x.io', { displayName: 'Bob' }), { silent: true });
    s.addAccount(acct('gmail', 'ann@x.io'), { silent: true });
    const stored = sessionStorage.getItem(CONNECTED_ACCOUNTS_KEY) ?? '';
    expect(JSON.parse(stored)).toEqual([{ provider: 'outlook', email: 'bob@x.io', displayName: 'Bob' }, { provider: 'gmail', email: 'ann@x.io' }]);
    expect(stored).not.toContain('rt-');
    expect(stored).not.toContain('at-');
    const reloaded = initialAccountsState();
    expect(reloaded.primaryEmail).toBe('bob@x.io');
    expect(reloaded.connectedAccounts.map((a) => [a.email, a.refreshToken])).toEqual([['bob@x.io', ''], ['ann@x.io', '']]);
  });

  it('the pending flow survives in local storage when session storage was lost, and moves back', () => {
    useAccountsStore.getState().setPendingOAuth({ provider: 'gmail', state: 'abc' });
    sessionStorage.clear();
    expect(initialAccountsState().pendingOAuth).toEqual({ provider: 'gmail', state: 'abc' });
    expect(localStorage.length).toBe(0);
    expect(sessionStorage.getItem('dorv_pending_oauth')).toBe('{"provider":"gmail","state":"abc"}');
    useAccountsStore.getState().setPendingOAuth(null);
    expect(initialAccountsState().pendingOAuth).toBeNull();
    sessionStorage.setItem('dorv_pending_oauth', '{"provider":"aol","state":"x"}');
    expect(initialAccountsState().pendingOAuth).toBeNull();
  });
});
