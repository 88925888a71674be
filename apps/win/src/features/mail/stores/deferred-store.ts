import { create } from 'zustand';

export type DeferredStatus = 'pending' | 'delivered' | 'cancelled';
/** A held delivery as the views list it; `id` is the message UUID. */
export type DeferredItem = { id: string; recipientEmail: string; subject: string; status: DeferredStatus; scheduledAt: number; createdAt: number };

type DeferredStore = {
  items: DeferredItem[];
  addDeferred(item: DeferredItem): void;
  updateDeferred(id: string, status: DeferredStatus): void;
  removeDeferred(id: string): void;
  getDeferred(id: string): DeferredItem | undefined;
  setItems(items: DeferredItem[]): void;
  clear(): void;
};

export const useDeferredStore = create<DeferredStore>()((set, get) => ({
  items: [],
  addDeferred: (item) => set((s) => ({ items: [item, ...s.items.filter((i) => i.id !== item.id)] })),
  updateDeferred: (id, status) => set((s) => ({ items: s.items.map((i) => (i.id === id ? { ...i, status } : i)) })),
  removeDeferred: (id) => set((s) => ({ items: s.items.filter((i) => i.id !== id) })),
  getDeferred: (id) => get().items.find((i) => i.id === id),
  setItems: (items) => set({ items }),
  clear: () => set({ items: [] }),
}));
