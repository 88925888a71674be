import { screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { SyncPassphraseSection } from '../components/sync-passphrase-section';
import { usePassphraseStore } from '../stores/passphrase-store';
import { useSyncStatusStore } from '../stores/sync-status-store';

beforeEach(() => {
  usePassphraseStore.setState({ passphrase: '', loaded: true });
  useSyncStatusStore.setState({ unreadable: [] });
});

describe('sync passphrase section', () => {
  it('says plainly what the server could read, and claims ciphertext only once a passphrase is set', async () => {
    const { user } = renderWithProviders(<SyncPassphraseSection />);
    const section = screen.getByRole('region', { name: 'Sync passphrase' });
    expect(section).toHaveTextContent('the server could read these copies');
    expect(section).toHaveTextContent('Drafts are not uploaded until you set a passphrase.');
    expect(section).not.toHaveTextContent('only sees ciphertext');

    await user.type(screen.getByLabelText('Sync passphrase', { selector: 'input' }), 'short');
    await user.click(screen.getByRole('button', { name: 'Set passphrase' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Use at least 8 characters.');
    expect(usePassphraseStore.getState().passphrase).toBe('');

    await user.type(screen.getByLabelText('Sync passphrase', { selector: 'input' }), ' and longer');
    await user.click(screen.getByRole('button', { name: 'Set passphrase' }));
    expect(usePassphraseStore.getState().passphrase).toBe('short and longer');
    expect(section).toHaveTextContent('the server only sees ciphertext');
    expect(section).not.toHaveTextContent('could read');

    await user.click(screen.getByRole('button', { name: 'Remove passphrase' }));
    expect(usePassphraseStore.getState().passphrase).toBe('');
    expect(section).toHaveTextContent('the server could read these copies');
  });

  it('warns when a server copy does not open with this installation\u2019s key, and replaces it only once confirmed', async () => {
    useSyncStatusStore.setState({ unreadable: ['profile'], replaceRequests: 0 });
    const { user } = renderWithProviders(<SyncPassphraseSection />);
    expect(screen.getByRole('alert')).toHaveTextContent('Enter the sync passphrase you set on your other installation');
    await user.click(screen.getByRole('button', { name: 'Replace the server copy with this installation\u2019s data' }));
    expect(screen.getByRole('alert')).toHaveTextContent('The copy your other installation uploaded is replaced for good.');
    expect(useSyncStatusStore.getState().replaceRequests).toBe(0);
    await user.click(screen.getByRole('button', { name: 'Replace' }));
    expect(useSyncStatusStore.getState().replaceRequests).toBe(1);
  });
});
