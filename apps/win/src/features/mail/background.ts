import { blobDatabase } from '../../lib/storage/blob-databases';
import { persistSlice } from '../../lib/storage/persistence';
import { defaultMailDeps } from './deps';
import { heldShares, setHeldPersist } from './held';
import { startHeldDelivery } from './send/held-delivery';
import { useDeliveryStore, type DeliveryRecord } from './stores/delivery-store';
import { useScheduledStore, type ScheduledMessage } from './stores/scheduled-store';

/**
 * A scheduled item interrupted while sending comes back pending and marked, so the sender looks for it in the
 * sent folder before sending it again; finished ones are not brought back.
 */
export function restoredScheduled(items: unknown): ScheduledMessage[] {
  if (!Array.isArray(items)) return [];
  return (items as ScheduledMessage[])
    .filter((i) => i && typeof i.id === 'string' && (i.status === 'pending' || i.status === 'sending'))
    .map((i) => (i.status === 'sending' ? { ...i, status: 'pending' as const, restoredFromSending: true } : i));
}

/** Persists the delivery and scheduled-send stores and runs held-share delivery; returns the stop function. */
export function startMailBackground(): () => void {
  const stops = [
    persistSlice(
      useDeliveryStore,
      blobDatabase<DeliveryRecord[]>('delivery'),
      (s) => s.records,
      (s) => s.records,
      (records) => {
        if (Array.isArray(records)) useDeliveryStore.getState().setRecords(records);
      },
    ),
    persistSlice(
      useScheduledStore,
      blobDatabase<ScheduledMessage[]>('scheduled'),
      (s) => s.items,
      (s) => s.items,
      (items) => useScheduledStore.getState().setItems(restoredScheduled(items)),
    ),
  ];
  const held = startHeldDelivery(heldShares, defaultMailDeps());
  setHeldPersist(held.persist);
  return () => {
    setHeldPersist(() => undefined);
    held.stop();
    stops.forEach((stop) => stop());
  };
}
