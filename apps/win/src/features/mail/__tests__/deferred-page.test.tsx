import { screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { DeferredPage } from '../components/deferred-page';
import { heldShares } from '../held';
import { useDeferredStore } from '../stores/deferred-store';

const item = (id: string, status: 'pending' | 'delivered' | 'cancelled') => ({
  id, recipientEmail: `${id}@example.com`, subject: `About ${id}`, status, scheduledAt: 0, createdAt: Date.UTC(2026, 2, 4, 12),
});
const share = (uuid: string) => ({ uuid, index: 1, totalShares: 2, threshold: 2, data: Uint8Array.of(1), hmacKey: Uint8Array.of(2), hmacSignature: Uint8Array.of(3) });

beforeEach(() => useDeferredStore.getState().clear());

describe('deferred deliveries view', () => {
  it('says so when nothing is held', () => {
    renderWithProviders(<DeferredPage />, { path: '/app/deferred' });
    expect(screen.getByText('No deferred deliveries. Messages to non-Dorv recipients will appear here.')).toBeInTheDocument();
  });

  it('selects the first item, moves by click and Enter, previews the wrapper, and cancels with the shares', async () => {
    heldShares.holdShares('ann', 'ann@example.com', 'me@example.com', 'About ann', [share('ann')]);
    useDeferredStore.getState().setItems([item('ann', 'pending'), item('bo', 'delivered')]);
    const { user } = renderWithProviders(<DeferredPage />, { path: '/app/deferred' });
    expect(screen.getByRole('heading', { name: 'Pending messages' })).toBeInTheDocument();
    const details = () => screen.getByRole('region', { name: 'Delivery details' });
    expect(within(details()).getByText('Held until recipient joins Dorv')).toBeInTheDocument();
    expect(within(details()).getByRole('list', { name: 'Delivery progress' })).toHaveTextContent('✓ Sent✓ Wrapper deliveredRecipient joinsShares released');

    await user.click(within(details()).getByRole('button', { name: 'Preview wrapper email recipient sees' }));
    expect(screen.getByLabelText('Wrapper email preview')).toHaveTextContent('ann@example.com has a privileged communication via Dorv.');
    await user.click(within(details()).getByRole('button', { name: 'Hide wrapper email recipient sees' }));

    await user.click(within(details()).getByRole('button', { name: 'Resend wrapper email' }));
    expect(await within(details()).findByRole('status')).toHaveTextContent('Could not resend: No connected account');

    const options = screen.getAllByRole('option');
    options[1]!.focus();
    await user.keyboard('{Enter}');
    expect(within(details()).getByText('Shares released and message delivered')).toBeInTheDocument();
    await user.click(options[0]!);
    await user.click(within(details()).getByRole('button', { name: 'Cancel and delete shares' }));
    expect(useDeferredStore.getState().items[0]!.status).toBe('cancelled');
    expect(heldShares.get('ann')![0]).toMatchObject({ status: 'cancelled', share: { data: new Uint8Array(0) } });
    expect(within(details()).getByText('Delivery was cancelled by sender')).toBeInTheDocument();
  });
});
