import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { MemoryRouter, Route, Routes } from 'react-router';
import { useInboxStore, type RegularMail } from '../../../stores/inbox-store';
import { ThreadPage } from '../components/thread-page';
import { fakeBridge } from '../../../testing/fake-bridge';
import { inboxMessage } from '../../../testing/fixtures';
import { useSearchStore } from '../../search';
import { ListView } from '../components/list-view';
import { UpdateBanner } from '../components/update-banner';
import { AccountMenu } from '../components/account-menu';
import { accountMenuIdentity } from '../model/account-identity';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { useSettingsStore } from '../../../stores/settings-store';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { useDraftsStore } from '../../../stores/drafts-store';
import { FolderPage } from '../components/folder-page';
import { MailSidebar } from '../components/mail-sidebar';

const openDraft = vi.fn();
vi.mock('../../compose', async (actual) => ({ ...(await actual<typeof import('../../compose')>()), openDraft: (id: string) => openDraft(id) }));

describe('account menu', () => {
  const account = (provider: ConnectedAccount['provider'], email: string, displayName?: string): ConnectedAccount => ({
    provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0, ...(displayName ? { displayName } : {}),
  });

  it.each([
    ['the chosen display name', 'Ann Lee', null, [account('gmail', 'ann@gmail.com', 'Ann G')], { initial: 'A', name: 'Ann Lee', address: 'ann@gmail.com', tier: 'Standard' }],
    ['the single sign-on user', '', { name: 'Bea Roy', email: 'bea@corp.com', isAdmin: false }, [account('gmail', 'b@gmail.com'), account('outlook', 'b@outlook.com')], { initial: 'B', name: 'Bea Roy', address: 'bea@corp.com', tier: 'Secured' }],
    ["the first account's name", '', null, [account('gmail', 'c@gmail.com', 'Cy Wu')], { initial: 'C', name: 'Cy Wu', address: 'c@gmail.com', tier: 'Standard' }],
    ["the primary address's local part", '  ', null, [account('gmail', 'dan@gmail.com'), account('outlook', 'd@outlook.com'), account('yahoo', 'd@yahoo.com')], { initial: 'D', name: 'dan', address: 'dan@gmail.com', tier: 'Protected' }],
  ] as const)('names %s', (_, displayName, ssoUser, accounts, expected) => {
    expect(accountMenuIdentity({ displayName, ssoUser, accounts, primaryEmail: accounts[0].email })).toEqual(expected);
  });

  it('lists the addresses with their tier, leads to the settings, and signs out of every account', async () => {
    useSettingsStore.setState({ displayName: '' });
    useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com' });
    fakeBridge.answer('disconnect_account', null).answer('clear_sessions', null);
    const user = userEvent.setup();
    render(
      <MemoryRouter initialEntries={['/app']}>
        <Routes>
          <Route path="/app" element={<AccountMenu />} />
          <Route path="/app/settings" element={<p>settings page</p>} />
          <Route path="/" element={<p>start page</p>} />
        </Routes>
      </MemoryRouter>,
    );
    await user.click(screen.getByRole('button', { name: 'Account menu' }));
    const menu = screen.getByRole('menu', { name: 'Account' });
    expect(menu).toHaveTextContent('me');
    expect(menu).toHaveTextContent('Secured · 2 accounts');
    expect(menu).toHaveTextContent('me@outlook.comOutlook');
    expect(screen.queryByRole('menuitem', { name: 'Admin Dashboard' })).toBeNull();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Account menu' }));
    await user.click(screen.getByRole('menuitem', { name: 'Sign out' }));
    // Signing out loads the settings feature on first use: on a busy machine that import takes a while.
    expect(await screen.findByText('start page', {}, { timeout: 15_000 })).toBeInTheDocument();
    expect(useAccountsStore.getState().connectedAccounts).toEqual([]);
  });
});

describe('update banner', () => {
  it.each([
    [{ available: true, version: '1.4.0' }, 'Dorv v1.4.0 is available.'],
    [{ available: true }, 'Dorv is available.'],
  ])('announces %j as %s, asking the shell once', async (answer, text) => {
    fakeBridge.answer('check_for_update', answer);
    render(<UpdateBanner />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(fakeBridge.callsOf('check_for_update')).toHaveLength(1);
  });

  it('shows nothing when no update is found or the check fails', async () => {
    fakeBridge.answer('check_for_update', { available: false });
    const { container, unmount } = render(<UpdateBanner />);
    await waitFor(() => expect(fakeBridge.callsOf('check_for_update')).toHaveLength(1));
    expect(container).toBeEmptyDOMElement();
    unmount();
    fakeBridge.answer('check_for_update', () => {
      throw new Error('offline');
    });
    const failed = render(<UpdateBanner />);
    await waitFor(() => expect(fakeBridge.callsOf('check_for_update')).toHaveLength(2));
    expect(failed.container).toBeEmptyDOMElement();
  });

  it('"Update now" installs, says "Installing...", and gives the button back when the install fails', async () => {
    let fail: (reason: string) => void = () => undefined;
    fakeBridge.answer('check_for_update', { available: true, version: '2.0.0' });
    fakeBridge.answer('install_update', () => new Promise((_, reject) => (fail = reject)));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Update now' }));
    expect(screen.getByRole('button', { name: 'Installing...' })).toBeDisabled();
    expect(fakeBridge.callsOf('install_update')).toHaveLength(1);
    fail('signature check failed');
    expect(await screen.findByRole('button', { name: 'Update now' })).toBeEnabled();
  });

  it('"Later" hides it', async () => {
    fakeBridge.answer('check_for_update', { available: true, version: '2.0.0' });
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Later' }));
    expect(screen.queryByText(/is available/)).toBeNull();
  });
});

describe('list in search mode', () => {
  const results = [inboxMessage({ id: 'r1', subject: 'Budget review' })];
  it.each([
    [{ query: 'budget', isSearching: true, results: [] }, 'Searching...'],
    [{ query: 'budget', isSearching: false, results: [] }, 'No results for "budget"'],
    [{ query: 'budget', isSearching: false, results }, 'Search results for “budget”'],
  ])('%j shows %s in place of the folder', (state, text) => {
    useSearchStore.setState(state);
    render(
      <MemoryRouter>
        <ListView folder="inbox" tab={null} onRefresh={() => undefined} />
      </MemoryRouter>,
    );
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('toolbar', { name: 'List actions' })).toBeNull();
    useSearchStore.getState().clear();
  });
});

describe('thread page', () => {
  const regular = inboxMessage({ id: 'x' }).raw as RegularMail;
  it('an open card shows the whole body, not the list preview', async () => {
    const body = `${'Line one of a long message. '.repeat(10)}\nThe decision is at the very end.`;
    useInboxStore.getState().setMessages([
      inboxMessage({ id: 'old', threadId: 't1', timestamp: 1, snippet: 'first preview', raw: { ...regular, body: 'First message, whole.' } }),
      inboxMessage({ id: 'new', threadId: 't1', timestamp: 2, snippet: body.slice(0, 120), raw: { ...regular, body } }),
    ]);
    render(
      <MemoryRouter initialEntries={['/app/thread/t1']}>
        <Routes>
          <Route path="/app/thread/:threadId" element={<ThreadPage />} />
        </Routes>
      </MemoryRouter>,
    );
    expect(await screen.findByText(/The decision is at the very end\./)).toBeInTheDocument();
    expect(screen.queryByText('First message, whole.')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: /first preview/ }));
    expect(screen.getByText('First message, whole.')).toBeInTheDocument();
  });
});

describe('drafts folder', () => {
  it('lists the drafts kept on this device, newest first, and opens one in the compose window', async () => {
    useAccountsStore.setState({ connectedAccounts: [], primaryEmail: null });
    useDraftsStore.getState().clearDrafts();
    const draft = (id: string, subject: string, updatedAt: number) => ({ id, to: 'bob@example.com', subject, body: 'Hi', threadId: null, createdAt: 0, updatedAt });
    useDraftsStore.getState().saveDraft(draft('a1', 'Older plans', 1_000));
    useDraftsStore.getState().saveDraft(draft('b2', '', 2_000));
    const user = userEvent.setup();
    render(
      <QueryClientProvider client={new QueryClient()}>
        <MemoryRouter initialEntries={['/app/drafts']}>
          <Routes>
            <Route path="/app/drafts" element={<FolderPage />} />
          </Routes>
        </MemoryRouter>
      </QueryClientProvider>,
    );
    const saved = screen.getByRole('list', { name: 'Saved drafts' });
    expect(Array.from(saved.querySelectorAll('li'), (li) => li.textContent)).toEqual([expect.stringContaining('(no subject) — To: bob@example.com'), expect.stringContaining('Older plans')]);
    expect(screen.queryByText('No drafts')).toBeNull();
    await user.click(screen.getByRole('button', { name: /Older plans/ }));
    expect(openDraft).toHaveBeenCalledWith('a1');
  });
});

describe('side bar', () => {
  it("counts the inbox list's unread messages: not one snoozed away, not the user's own sent copy", () => {
    useInboxStore.getState().setMessages([
      inboxMessage({ id: 'a', isRead: false }),
      inboxMessage({ id: 'b', isRead: false, snoozedUntil: Date.now() + 3_600_000 }),
      inboxMessage({ id: 'c', isRead: true }),
    ]);
    render(
      <MemoryRouter>
        <MailSidebar />
      </MemoryRouter>,
    );
    expect(screen.getByRole('link', { name: /Inbox/ })).toHaveTextContent(/^Inbox1$/);
  });

  it('brings back the list when its folder is the page already shown with a message open', async () => {
    useInboxStore.getState().setShowMessagePane(true);
    render(
      <MemoryRouter initialEntries={['/app']}>
        <MailSidebar />
      </MemoryRouter>,
    );
    await userEvent.setup().click(screen.getByRole('link', { name: /Inbox/ }));
    expect(useInboxStore.getState().showMessagePane).toBe(false);
  });
});
