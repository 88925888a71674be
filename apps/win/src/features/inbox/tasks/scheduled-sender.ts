import type { Stop } from './types';

export type ScheduledStatus = 'pending' | 'sending' | 'sent' | 'failed';

/** A scheduled message as the scheduled-send store keeps it (the fields this task reads and writes). */
export type ScheduledItem = {
  id: string;
  to: string;
  subject: string;
  body: string;
  from: string;
  status: ScheduledStatus;
  inReplyTo?: string;
  threadId?: string;
  attachments?: Array<{ filename: string; mimeType: string; data: number[] }>;
  failureReason?: string;
  /** Restored as "pending" from "sending": the app stopped while it was going out. */
  restoredFromSending?: boolean;
  /** Sent again without a way to check the sent folder: the recipient may have it twice. */
  possibleDuplicate?: boolean;
};

export type ScheduledStoreApi = {
  getState(): {
    getDue(now: number): ScheduledItem[];
    updateStatus(id: string, status: ScheduledStatus, extra?: Partial<ScheduledItem>): void;
  };
};

export type SendOptions = { inReplyTo?: string; threadId?: string; attachments: File[]; fromEmail?: string };
export type SendResult = { success: boolean; error?: string };

/** Whether a message already reached the sender's sent folder; "unknown" where the provider cannot tell. */
export type SentCheck = (item: ScheduledItem) => Promise<'found' | 'absent' | 'unknown'>;

export type ScheduledSenderDeps = {
  store: ScheduledStoreApi;
  send(to: string, subject: string, body: string, options: SendOptions): Promise<SendResult>;
  findSentCopy: SentCheck;
  toastError(message: string): void;
  now(): number;
  intervalMs?: number;
};

export const SCHEDULED_CHECK_MS = 30_000;
const SEND_FAILED = 'Send failed';
const UNEXPECTED = 'Unexpected error during scheduled send';

const toFile = (a: NonNullable<ScheduledItem['attachments']>[number]) =>
  new File([Uint8Array.from(a.data)], a.filename, { type: a.mimeType || 'application/octet-stream' });

/**
 * Sends due scheduled messages: once at start, then every 30 s, one after the other. An item already being
 * sent is skipped by a run that starts meanwhile, so nothing goes out twice from overlapping runs. An item
 * that was going out when the app stopped is first looked for in the sent folder.
 */
export function startScheduledSender(deps: ScheduledSenderDeps): Stop {
  const sending = new Set<string>();
  let stopped = false;

  const sendOne = async (item: ScheduledItem) => {
    const store = deps.store.getState();
    let possibleDuplicate = false;
    if (item.restoredFromSending) {
      const seen = await deps.findSentCopy(item).catch(() => 'unknown' as const);
      if (seen === 'found') {
        store.updateStatus(item.id, 'sent', { restoredFromSending: false });
        return;
      }
      possibleDuplicate = seen === 'unknown';
    }
    store.updateStatus(item.id, 'sending');
    try {
      const result = await deps.send(item.to, item.subject, item.body, {
        ...(item.inReplyTo ? { inReplyTo: item.inReplyTo } : {}),
        ...(item.threadId ? { threadId: item.threadId } : {}),
        attachments: (item.attachments ?? []).map(toFile),
        ...(item.from ? { fromEmail: item.from } : {}),
      });
      const extra = { restoredFromSending: false, ...(possibleDuplicate ? { possibleDuplicate: true } : {}) };
      if (result.success) {
        deps.store.getState().updateStatus(item.id, 'sent', extra);
      } else {
        deps.store.getState().updateStatus(item.id, 'failed', { ...extra, failureReason: result.error || SEND_FAILED });
        deps.toastError(`Scheduled message to ${item.to} failed to send`);
      }
    } catch {
      deps.store.getState().updateStatus(item.id, 'failed', { failureReason: UNEXPECTED });
      deps.toastError(`Scheduled message to ${item.to} failed to send`);
    }
  };

  const run = async () => {
    for (const item of deps.store.getState().getDue(deps.now())) {
      if (stopped) return;
      // The list was taken before the earlier sends of this run: another run may have sent or failed an
      // item meanwhile, so each one is checked again just before it goes.
      const stillDue = deps.store.getState().getDue(deps.now()).some((i) => i.id === item.id);
      if (sending.has(item.id) || !stillDue) continue;
      sending.add(item.id);
      try {
        await sendOne(item);
      } finally {
        sending.delete(item.id);
      }
    }
  };

  void run();
  const timer = setInterval(() => void run(), deps.intervalMs ?? SCHEDULED_CHECK_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}
