import { create } from 'zustand';

export type DeliveryStatus = 'pending' | 'sending' | 'sent' | 'failed';
/** One send as the pipeline tracks it; newest first in the store. */
export type DeliveryRecord = {
  id: string;
  to: string;
  subject: string;
  mode: 'secure' | 'regular';
  status: DeliveryStatus;
  sentAt?: number;
  uuid?: string;
  failureReason?: string;
};

type DeliveryStore = {
  records: DeliveryRecord[];
  addRecord(record: DeliveryRecord): void;
  updateStatus(id: string, status: DeliveryStatus, extra?: Partial<DeliveryRecord>): void;
  getRecord(id: string): DeliveryRecord | undefined;
  getByRecipient(address: string): DeliveryRecord[];
  removeRecord(id: string): void;
  setRecords(records: DeliveryRecord[]): void;
  clear(): void;
};

export const useDeliveryStore = create<DeliveryStore>()((set, get) => ({
  records: [],
  addRecord: (record) => set((s) => ({ records: [record, ...s.records] })),
  updateStatus: (id, status, extra = {}) =>
    set((s) => ({ records: s.records.map((r) => (r.id === id ? { ...r, ...extra, id, status } : r)) })),
  getRecord: (id) => get().records.find((r) => r.id === id),
  getByRecipient: (address) => get().records.filter((r) => r.to === address),
  removeRecord: (id) => set((s) => ({ records: s.records.filter((r) => r.id !== id) })),
  setRecords: (records) => set({ records }),
  clear: () => set({ records: [] }),
}));
