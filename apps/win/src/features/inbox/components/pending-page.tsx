import { useState } from 'react';
import { Dialog } from '../../../components/dialog';
import { cancelHeld, heldShares, useDeferredStore, type DeferredItem } from '../../mail';

const BADGE: Record<DeferredItem['status'], { text: string; className: string }> = {
  pending: { text: 'Pending', className: 'bg-amber-100 text-amber-800 dark:bg-amber-900/40 dark:text-amber-200' },
  delivered: { text: 'Delivered', className: 'bg-emerald-100 text-emerald-800 dark:bg-emerald-900/40 dark:text-emerald-200' },
  cancelled: { text: 'Cancelled', className: 'bg-gray-100 text-gray-700 dark:bg-gray-800 dark:text-gray-300' },
};

const usDate = (t: number) => new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** "Pending Messages": secure messages held until their recipient joins, with a way to cancel each. */
export function PendingPage() {
  const items = useDeferredStore((s) => s.items);
  const [cancelling, setCancelling] = useState<DeferredItem | null>(null);

  const confirm = () => {
    if (!cancelling) return;
    // The held shares go with it; an item whose shares are already gone is still marked cancelled.
    if (!cancelHeld(cancelling.id, heldShares).ok) useDeferredStore.getState().updateDeferred(cancelling.id, 'cancelled');
    setCancelling(null);
  };

  return (
    <div className="mx-auto max-w-3xl">
      <h1 className="mt-0 text-2xl font-medium">Pending Messages</h1>
      {items.length === 0 ? (
        <div className="mt-10 text-center">
          <p className="m-0 text-lg">No pending messages</p>
          <p className="text-sm text-muted">Schedule a message for later delivery from the compose modal.</p>
        </div>
      ) : (
        <ul className="m-0 flex list-none flex-col gap-2 p-0">
          {items.map((item) => (
            <li key={item.id} className="flex items-center gap-4 rounded-xl border border-line bg-surface px-4 py-3">
              <div className="min-w-0 flex-1">
                <p className="m-0 truncate font-medium">{item.subject || '(No subject)'}</p>
                <p className="m-0 text-sm text-muted">To: {item.recipientEmail}</p>
                {item.status === 'pending' && <p className="m-0 text-xs text-muted">Held until recipient joins Dorv</p>}
                {item.status === 'delivered' && <p className="m-0 text-xs text-muted">Scheduled: {usDate(item.scheduledAt)}</p>}
              </div>
              <span className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${BADGE[item.status].className}`}>{BADGE[item.status].text}</span>
              {item.status === 'pending' && (
                <button type="button" aria-label={`Cancel delivery to ${item.recipientEmail}`} onClick={() => setCancelling(item)}>
                  Cancel
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <Dialog open={cancelling !== null} onOpenChange={(open) => !open && setCancelling(null)} title="Cancel Delivery" size="sm">
        <p className="mt-0">Are you sure you want to cancel the delivery to {cancelling?.recipientEmail}? This action cannot be undone.</p>
        <div className="flex justify-end gap-2">
          <button type="button" onClick={() => setCancelling(null)}>
            Keep
          </button>
          <button type="button" className="border-red-600 bg-red-600 text-white" onClick={confirm}>
            Cancel Delivery
          </button>
        </div>
      </Dialog>
    </div>
  );
}
