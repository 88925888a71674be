import type { StoreApi } from 'zustand';
import type { InboxStore } from '../../../stores/inbox-store';

/** A background task's stop function. */
export type Stop = () => void;

/** The inbox store as the tasks watch it (the page's store, or a fresh one in tests). */
export type InboxStoreApi = Pick<StoreApi<InboxStore>, 'getState' | 'subscribe'>;
