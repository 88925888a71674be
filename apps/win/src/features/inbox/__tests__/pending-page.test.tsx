import { screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { useDeferredStore } from '../../mail';
import { PendingPage } from '../components/pending-page';
import { startDeliveryNotice } from '../tasks/delivery-notice';

const item = (id: string, status: 'pending' | 'delivered' | 'cancelled', over = {}) => ({
  id, recipientEmail: `${id}@example.com`, subject: `About ${id}`, status, scheduledAt: Date.UTC(2026, 2, 4, 12), createdAt: 0, ...over,
});

beforeEach(() => useDeferredStore.getState().clear());

describe('pending deliveries', () => {
  it('says so when nothing is held', () => {
    renderWithProviders(<PendingPage />, { path: '/app/pending' });
    expect(screen.getByText('No pending messages')).toBeInTheDocument();
    expect(screen.getByText('Schedule a message for later delivery from the compose modal.')).toBeInTheDocument();
  });

  it('lists each item with its status; "Keep" keeps it, "Cancel Delivery" cancels it', async () => {
    useDeferredStore.getState().setItems([item('ann', 'pending'), item('bo', 'delivered', { subject: '' })]);
    const { user } = renderWithProviders(<PendingPage />, { path: '/app/pending' });
    expect(screen.getByRole('heading', { name: 'Pending Messages' })).toBeInTheDocument();
    expect(screen.getByText('Held until recipient joins Dorv')).toBeInTheDocument();
    expect(screen.getByText('(No subject)')).toBeInTheDocument();
    expect(screen.getByText('Scheduled: Mar 4, 2026')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Cancel delivery to ann@example.com' }));
    const dialog = screen.getByRole('dialog', { name: 'Cancel Delivery' });
    expect(within(dialog).getByText('Are you sure you want to cancel the delivery to ann@example.com? This action cannot be undone.')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Keep' }));
    expect(useDeferredStore.getState().items[0]?.status).toBe('pending');

    await user.click(screen.getByRole('button', { name: 'Cancel delivery to ann@example.com' }));
    await user.click(within(screen.getByRole('dialog', { name: 'Cancel Delivery' })).getByRole('button', { name: 'Cancel Delivery' }));
    expect(useDeferredStore.getState().items[0]?.status).toBe('cancelled');
    expect(screen.getByText('Cancelled')).toBeInTheDocument();
  });

  it('a recipient who joined is announced once, only on the change from pending', () => {
    const toasts: string[] = [];
    useDeferredStore.getState().setItems([item('ann', 'pending'), item('bo', 'cancelled')]);
    const stop = startDeliveryNotice(useDeferredStore, (m) => toasts.push(m));
    useDeferredStore.getState().updateDeferred('ann', 'delivered');
    useDeferredStore.getState().updateDeferred('bo', 'delivered');
    useDeferredStore.getState().updateDeferred('ann', 'delivered');
    stop();
    expect(toasts).toEqual(['ann@example.com joined Dorv — your message was delivered']);
  });
});
