// "Log out" closes the page's databases for the rest of the page's life, so its tests have a file of their own.
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { useSearchStore } from '../../search';
import { config } from '../../../lib/config';
import { cacheSentMessage } from '../../../lib/storage/message-cache';
import { useInboxStore } from '../../../stores/inbox-store';
import { fakeBridge } from '../../../testing/fake-bridge';
import { inboxMessage } from '../../../testing/fixtures';
import { logOut } from '../model/account-actions';

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });
const server = setupServer(http.post(`${config.serverUrl}/auth/sso/logout`, () => HttpResponse.json({})));
beforeAll(() => server.listen({ onUnhandledRequest: 'bypass' }));
afterAll(() => server.close());

beforeEach(() => {
  useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com', knownProviders: [] });
});

describe('log out', () => {
  it('a shell that keeps an account is named, and the page stays to say so', async () => {
    fakeBridge.answer('disconnect_account', ({ email }: Record<string, unknown>) => (email === 'me@outlook.com' ? Promise.reject(new Error('keyring locked')) : null));
    const leave = vi.fn();
    await logOut(leave);
    expect(leave).not.toHaveBeenCalled();
  });

  it("forgets every account on the shell too, and leaves none of the user's mail for whoever signs in next", async () => {
    fakeBridge.answer('disconnect_account', null);
    // The encrypted copy of a secure message, as the page keeps it.
    const cached = await cacheSentMessage('me@gmail.com', { uuid: 'u1', to: ['Bo'], subject: 'Plans', body: 'b', contentType: 'text/plain', timestamp: 1, securityTier: 'blue', hasAttachments: false, attachmentNames: [] });
    expect(cached.ok).toBe(true);
    useInboxStore.setState({ messages: [inboxMessage({ id: 'm1', accountEmail: 'me@gmail.com' })] });
    useSearchStore.getState().setResults([inboxMessage({ id: 'm1' })], 1);
    const leave = vi.fn();
    await logOut(leave);
    expect(leave).toHaveBeenCalledTimes(1);
    expect(fakeBridge.callsOf('disconnect_account')).toEqual([
      { provider: 'gmail', email: 'me@gmail.com' },
      { provider: 'outlook', email: 'me@outlook.com' },
    ]);
    expect(useAccountsStore.getState().connectedAccounts).toEqual([]);
    expect(useInboxStore.getState().messages).toEqual([]);
    expect(useSearchStore.getState().results).toEqual([]);
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain('dorv-message-cache');
  });
});
