import { create } from 'zustand';

export type ScheduledStatus = 'pending' | 'sending' | 'sent' | 'failed';
export type ScheduledAttachment = { filename: string; mimeType: string; data: number[] };
/** A message the compose panel scheduled; `scheduledAt` is a local date-time text ("2026-12-18T09:30"). */
export type ScheduledMessage = {
  id: string;
  to: string;
  subject: string;
  body: string;
  from: string;
  mode: 'secure' | 'regular';
  scheduledAt: string;
  createdAt: number;
  status: ScheduledStatus;
  failureReason?: string;
  inReplyTo?: string;
  threadId?: string;
  attachments?: ScheduledAttachment[];
  /** Restored as "pending" from "sending": the app stopped while it was going out. */
  restoredFromSending?: boolean;
  /** Sent again without a way to check the sent folder: the recipient may have it twice. */
  possibleDuplicate?: boolean;
};

/** A local date-time text read as local time, in Unix ms; NaN when it is not one. */
export function parseLocalDateTime(text: string): number {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!m) return Number.NaN;
  const [, y, mo, d, h, mi, s] = m;
  return new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s ?? 0)).getTime();
}

type ScheduledStore = {
  items: ScheduledMessage[];
  addScheduled(item: ScheduledMessage): void;
  updateStatus(id: string, status: ScheduledStatus, extra?: Partial<ScheduledMessage>): void;
  removeScheduled(id: string): void;
  getDue(now: number): ScheduledMessage[];
  setItems(items: ScheduledMessage[]): void;
  clear(): void;
};

export const useScheduledStore = create<ScheduledStore>()((set, get) => ({
  items: [],
  addScheduled: (item) => set((s) => ({ items: [item, ...s.items] })),
  updateStatus: (id, status, extra = {}) =>
    set((s) => ({ items: s.items.map((i) => (i.id === id ? { ...i, ...extra, id, status } : i)) })),
  removeScheduled: (id) => set((s) => ({ items: s.items.filter((i) => i.id !== id) })),
  // An unreadable time is never due: sending it at a guessed moment would be worse than holding it.
  getDue: (now) => get().items.filter((i) => i.status === 'pending' && parseLocalDateTime(i.scheduledAt) <= now),
  setItems: (items) => set({ items }),
  clear: () => set({ items: [] }),
}));
