import type { StoreApi } from 'zustand';
import type { Stop } from './types';

type Deferred = { id: string; recipientEmail: string; status: string };
type DeferredStoreApi = Pick<StoreApi<{ items: Deferred[] }>, 'getState' | 'subscribe'>;

/** A success toast for each held message whose recipient joined since the last change of the list. */
export function startDeliveryNotice(store: DeferredStoreApi, toast: (message: string) => void): Stop {
  return store.subscribe((state, prev) => {
    const before = new Map(prev.items.map((i) => [i.id, i.status]));
    for (const item of state.items) {
      if (item.status === 'delivered' && before.get(item.id) === 'pending') toast(`${item.recipientEmail} joined Dorv — your message was delivered`);
    }
  });
}
