import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { setupServer } from 'msw/node';
import { MemoryRouter } from 'react-router';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { fakeBridge } from '../../../testing/fake-bridge';
import { config } from '../../../lib/config';
import { openDatabase } from '../../../lib/storage/idb';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore, type InboxMessage, type RegularMail } from '../../../stores/inbox-store';
import { inboxMessage } from '../../../testing/fixtures';
import { useSettingsStore } from '../../../stores/settings-store';
import { useToastStore } from '../../../stores/toast-store';
import { SettingsPage } from '../components/settings-page';
import { deleteAllData } from '../model/account-actions';
import { disconnectWarning, formatSize, sliderStartGb, tierDescription, usageLevel } from '../model/tiers';

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });
const usage = { db_bytes: 2048, attachment_bytes: 0, total_bytes: 9.5 * 2 ** 30, cap_bytes: 10 * 2 ** 30, cap_mb: 20480, store_attachments: true, message_count: 12, only_secure_remaining: true };

// The product's API server: revocations and server-copy deletions are recorded; `copiesStatus` answers the deletions.
const served: string[] = [];
let copiesStatus = 204;
const server = setupServer(
  http.post(`${config.serverUrl}/oauth/:provider/revoke`, async ({ request, params }) => {
    served.push(`revoke ${String(params.provider)} ${JSON.stringify(await request.json())}`);
    return HttpResponse.json({ ok: true });
  }),
  http.post(`${config.serverUrl}/auth/device-token`, () => HttpResponse.json({ deviceToken: 'dt' })),
  http.delete(`${config.serverUrl}/sync/:kind`, ({ params, request }) => {
    served.push(`delete ${String(params.kind)} ${request.headers.get('Authorization') ?? ''}`);
    return new HttpResponse(null, { status: copiesStatus });
  }),
  http.post(`${config.serverUrl}/analytics/event`, async ({ request }) => {
    served.push(`analytics ${JSON.stringify(await request.json())}`);
    return HttpResponse.json({});
  }),
  http.post(`${config.serverUrl}/auth/sso/logout`, () => HttpResponse.json({})),
);
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterAll(() => server.close());

beforeEach(() => {
  served.length = 0;
  useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com', knownProviders: [] });
  fakeBridge.answer('get_storage_usage', usage).answer('set_storage_cap', null).answer('disconnect_account', null).answer('get_app_version', '1.2.3');
});

describe('settings rules', () => {
  it('describe levels, sizes and usage as the page shows them', () => {
    expect([0, 1, 2, 3, 4].map(tierDescription)).toEqual([
      'Standard — regular email',
      'Standard — regular email',
      'Secured — 2-of-2 threshold',
      'Protected — 2-of-3 fault tolerant',
      'Protected — 2-of-3 fault tolerant',
    ]);
    expect(disconnectWarning(2, false)).toBe('Disconnecting this account will reduce your security level from "Secured — 2-of-2 threshold" to "Standard — regular email".');
    expect([0, 1023, 1024, 1536, 5 * 2 ** 20, 9.5 * 2 ** 30].map(formatSize)).toEqual(['0 B', '1023 B', '1.0 KB', '1.5 KB', '5.0 MB', '9.5 GB']);
    expect(usageLevel(95, 100)).toEqual({ percent: 95, colour: 'red' });
    expect(usageLevel(80, 100).colour).toBe('yellow');
    expect(usageLevel(5, 0).percent).toBe(0);
    expect([20480, 0, 999_999, 100].map(sliderStartGb)).toEqual([20, 10, 50, 1]);
  });
});

describe('settings page', () => {
  const show = () =>
    render(
      <MemoryRouter>
        <SettingsPage />
      </MemoryRouter>,
    );

  it('moves the storage slider with one cap sent after it settles, and stores the cap for the next start', async () => {
    show();
    const slider = await screen.findByLabelText('Storage limit in gigabytes');
    expect(slider).toHaveValue('20');
    expect(screen.getByText('Storage full', { exact: false })).toBeInTheDocument();
    vi.useFakeTimers();
    try {
      fireEvent.change(slider, { target: { value: '25' } });
      fireEvent.change(slider, { target: { value: '21' } });
      await act(async () => void vi.advanceTimersByTime(600));
    } finally {
      vi.useRealTimers();
    }
    expect(fakeBridge.callsOf('set_storage_cap')).toEqual([{ capMb: 21504 }]);
    expect(useSettingsStore.getState().storageCapMb).toBe(21504);
  });

  it('storage shows a running backfill; clearing the attachment cache says so while it runs, then how much it freed', async () => {
    let finish: (bytes: number) => void = () => undefined;
    fakeBridge.answer('clear_attachment_cache', () => new Promise<number>((r) => (finish = r)));
    useSettingsStore.setState({ backfillProgress: { provider: 'gmail', email: 'me@gmail.com', fetched: 120, estimatedTotal: 4000 } });
    show();
    expect(await screen.findByText('Syncing 120 of ~4000 messages (gmail)')).toBeInTheDocument();
    act(() => useSettingsStore.getState().clearBackfillProgress());
    expect(screen.queryByText(/^Syncing /)).toBeNull();
    await userEvent.setup().click(await screen.findByRole('button', { name: 'Clear attachment cache' }));
    expect(screen.getByRole('button', { name: 'Clearing...' })).toBeDisabled();
    await act(async () => finish(3 * 2 ** 20));
    expect(await screen.findByText('Freed 3.0 MB')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Clear attachment cache' })).toBeEnabled();
  });

  it("disconnecting reaches the shell, warns about the level first, and takes the account's mail off the list", async () => {
    const regular = (id: string, provider: RegularMail['provider'], accountEmail?: string) => {
      const m = inboxMessage({ id, ...(accountEmail ? { accountEmail } : {}) });
      return { ...m, raw: { ...(m.raw as RegularMail), provider } };
    };
    useInboxStore.setState({
      messages: [
        regular('polled-gmail', 'gmail', 'me@gmail.com'),
        regular('polled-outlook', 'outlook', 'me@outlook.com'),
        // Cached rows name no account: the provider's, once no other account of it is connected.
        regular('cached-gmail', 'gmail'),
        regular('cached-outlook', 'outlook'),
        // A stored share mail is the provider's too; a rebuilt secure message, from shares of several addresses, stays.
        { ...regular('share-outlook', 'outlook'), type: 'secure' as const },
        { ...inboxMessage({ id: 'secure', type: 'secure', securityTier: 'blue' }), raw: { uuid: 'secure', sender: { name: 'Bo', channels: [], securityTier: 'blue', isEnterprise: false }, recipients: [], body: '', contentType: 'text/plain', attachments: [], timestamp: 1, messageType: 'secure' } } as InboxMessage,
      ],
      selectedId: 'polled-outlook',
    });
    const user = userEvent.setup();
    show();
    await user.click(screen.getAllByRole('button', { name: 'Disconnect' })[1]!);
    const dialog = screen.getByRole('dialog', { name: 'Disconnect Account' });
    expect(dialog).toHaveTextContent('from "Secured — 2-of-2 threshold" to "Standard — regular email"');
    await user.click(within(dialog).getByRole('button', { name: 'Disconnect' }));
    await waitFor(() => expect(fakeBridge.callsOf('disconnect_account')).toEqual([{ provider: 'outlook', email: 'me@outlook.com' }]));
    expect(useAccountsStore.getState().connectedAccounts.map((a) => a.email)).toEqual(['me@gmail.com']);
    expect(useInboxStore.getState().messages.map((m) => m.id)).toEqual(['polled-gmail', 'cached-gmail', 'secure']);
    expect(useInboxStore.getState().selectedId).toBeNull();
  });
});

describe('account actions', () => {
  const show = () =>
    render(
      <MemoryRouter>
        <SettingsPage />
      </MemoryRouter>,
    );

  it('connects and reconnects through the shell, and offers no connect button at three accounts', async () => {
    fakeBridge.answer('start_oauth', ({ provider }: Record<string, unknown>) => ({ ok: true, token: { accessToken: 'a', refreshToken: 'r', expiresAt: 1, provider, accountEmail: `new@${String(provider)}.com`, scope: '' }, message: null }));
    useAccountsStore.setState({ knownProviders: [{ provider: 'outlook', email: 'old@outlook.com' }] });
    const user = userEvent.setup();
    show();
    expect(screen.getByText('Previously connected — sign in again to restore:')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Reconnect' }));
    await waitFor(() => expect(fakeBridge.callsOf('start_oauth')).toEqual([{ provider: 'outlook' }]));
    await waitFor(() => expect(screen.getByText('3 accounts — Protected — 2-of-3 fault tolerant')).toBeInTheDocument());
    expect(screen.queryByRole('button', { name: /^Connect / })).toBeNull();
  });

  it.each([
    ['yahoo', { ok: false, message: 'not asked: this build offers no Yahoo sign-in' }, 'Yahoo Mail is coming soon.'],
    ['outlook', { ok: false, message: 'sign-in cancelled by the user' }, 'Microsoft sign-in was cancelled. Try again.'],
  ])('a %s sign-in that could not complete says why', async (provider, answer, text) => {
    fakeBridge.answer('start_oauth', answer);
    const user = userEvent.setup();
    show();
    await user.click(screen.getByRole('button', { name: `Connect ${provider === 'yahoo' ? 'Yahoo' : 'Outlook'}` }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.message)).toContain(text));
    expect(useAccountsStore.getState().connectedAccounts).toHaveLength(2);
  });
});

describe('deleting all data', () => {
  it('revokes, deletes the server copies and everything on this computer, and only then says all is deleted', async () => {
    fakeBridge.answer('forget_local_data', { complete: true, left: [] });
    fakeBridge.answer('refresh_oauth_token', ({ provider, email }: Record<string, unknown>) => ({ provider, email, expiresAt: 1, isValid: true, accessToken: `fresh-${String(provider)}` }));
    useDraftsStore.getState().saveDraft({ id: 'd', to: '', subject: 's', body: '', threadId: null, createdAt: 0, updatedAt: 0 });
    (await openDatabase('dorv-drafts', [{ name: 'blobs', keyPath: 'key' }])).close();
    const reload = vi.fn();
    const outcome = await deleteAllData(reload);
    expect(outcome).toEqual({ complete: true, message: 'All data has been deleted.' });
    expect(fakeBridge.callsOf('forget_local_data')).toHaveLength(1);
    expect(served).toEqual(
      expect.arrayContaining([
        'revoke gmail {"token":"fresh-gmail"}',
        'revoke outlook {"token":"fresh-outlook"}',
        'delete profile Bearer dt',
        'delete contacts Bearer dt',
      ]),
    );
    await waitFor(() => expect(served).toContain('analytics {"type":"account_deleted","securityLevel":0}'));
    expect((await indexedDB.databases()).map((d) => d.name)).not.toContain('dorv-drafts');
    // Nothing can bring a page database back before the reload.
    await expect(openDatabase('dorv-drafts', [])).rejects.toThrow('closed');
    expect(useAccountsStore.getState().connectedAccounts).toEqual([]);
    expect(useDraftsStore.getState().drafts).toEqual([]);
  });

  it('names what is left instead of claiming success', async () => {
    fakeBridge.answer('forget_local_data', { complete: false, left: ['file /d/dorv.db: Permission denied'] });
    copiesStatus = 401;
    const outcome = await deleteAllData(vi.fn());
    expect(outcome).toEqual({
      complete: false,
      message:
        'Not removed from this computer: file /d/dorv.db: Permission denied. The Dorv server did not confirm deleting your synced profile and contacts.',
    });
  });
});
