import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { fakeBridge } from '../../../testing/fake-bridge';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { SettingsPage } from '../components/settings-page';
import { deleteAllData } from '../model/account-actions';
import { disconnectWarning, formatSize, sliderStartGb, tierDescription, usageLevel } from '../model/tiers';

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });
const usage = { db_bytes: 2048, attachment_bytes: 0, total_bytes: 9.5 * 2 ** 30, cap_bytes: 10 * 2 ** 30, cap_mb: 20480, store_attachments: true, message_count: 12, only_secure_remaining: true };

beforeEach(() => {
  useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com' });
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

  it('disconnecting reaches the shell and warns about the level first', async () => {
    const user = userEvent.setup();
    show();
    await user.click(screen.getAllByRole('button', { name: 'Disconnect' })[1]!);
    const dialog = screen.getByRole('dialog', { name: 'Disconnect Account' });
    expect(dialog).toHaveTextContent('from "Secured — 2-of-2 threshold" to "Standard — regular email"');
    await user.click(within(dialog).getByRole('button', { name: 'Disconnect' }));
    await waitFor(() => expect(fakeBridge.callsOf('disconnect_account')).toEqual([{ provider: 'outlook', email: 'me@outlook.com' }]));
    expect(useAccountsStore.getState().connectedAccounts.map((a) => a.email)).toEqual(['me@gmail.com']);
  });
});

describe('deleting all data', () => {
  it('disconnects every account on the shell and says what it could not remove', async () => {
    useDraftsStore.getState().saveDraft({ id: 'd', to: '', subject: 's', body: '', threadId: null, createdAt: 0, updatedAt: 0 });
    const reload = vi.fn();
    const outcome = await deleteAllData(reload);
    expect(fakeBridge.callsOf('disconnect_account')).toHaveLength(2);
    expect(useAccountsStore.getState().connectedAccounts).toEqual([]);
    expect(useDraftsStore.getState().drafts).toEqual([]);
    // No shell command removes the encrypted mail store yet: the page says so instead of "All data has been deleted."
    expect(outcome).toEqual({ complete: false, message: 'The encrypted mail store on this computer was not removed.' });
  });
});
