import type { InboxMessage, SecurityTier } from '../../../stores/inbox-store';
import { senderName } from '../../../lib/sender-name';

export type Thread = {
  threadId: string;
  /** Newest first. */
  messages: InboxMessage[];
  latestTimestamp: number;
  subject: string;
  participantCount: number;
  messageCount: number;
  hasUnread: boolean;
  /** None when any message of the thread is regular mail, else the newest message's tier. */
  securityTier: SecurityTier;
};

export const threadKey = (m: Pick<InboxMessage, 'id' | 'threadId'>): string => m.threadId || m.id;

/**
 * Groups messages into threads, newest thread first. Deleted messages take no part: a thread whose newest
 * message went to the bin is shown by its newest remaining one instead of vanishing.
 */
export function buildThreads(messages: readonly InboxMessage[]): Map<string, Thread> {
  const groups = new Map<string, InboxMessage[]>();
  for (const m of messages) {
    if (m.isDeleted) continue;
    const key = threadKey(m);
    const group = groups.get(key);
    if (group) group.push(m);
    else groups.set(key, [m]);
  }
  const threads = new Map<string, Thread>();
  for (const [threadId, group] of groups) {
    const sorted = [...group].sort((a, b) => b.timestamp - a.timestamp);
    const newest = sorted[0]!;
    threads.set(threadId, {
      threadId,
      messages: sorted,
      latestTimestamp: newest.timestamp,
      subject: newest.subject,
      participantCount: new Set(sorted.map((m) => senderName(m.from).toLowerCase())).size,
      messageCount: sorted.length,
      hasUnread: sorted.some((m) => !m.isRead),
      securityTier: sorted.some((m) => m.type === 'regular') ? null : newest.securityTier,
    });
  }
  return threads;
}

export function sortedThreads(messages: readonly InboxMessage[]): Thread[] {
  return [...buildThreads(messages).values()].sort((a, b) => b.latestTimestamp - a.latestTimestamp);
}
