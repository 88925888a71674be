import type { IndexDocument } from './memory-index';

export type ThreadEntry = {
  threadId: string;
  /** Subject of the earliest message. */
  subject: string;
  participants: string[];
  messageCount: number;
  latestTimestamp: number;
  earliestTimestamp: number;
  /** The strongest tier seen: green above blue above none. */
  securityTier: 'blue' | 'green' | null;
  messageIds: string[];
};

type Member = Pick<IndexDocument, 'id' | 'threadId' | 'subject' | 'senderEmail' | 'recipientEmails' | 'timestamp' | 'securityTier'>;

const rank = (tier: ThreadEntry['securityTier']) => (tier === 'green' ? 2 : tier === 'blue' ? 1 : 0);

/** Conversations of the indexed messages, by thread id; an entry is rebuilt from its members on every change. */
export class ThreadIndex {
  private readonly members = new Map<string, Map<string, Member>>();
  private readonly entries = new Map<string, ThreadEntry>();

  addMessage(m: Member): void {
    const thread = this.members.get(m.threadId) ?? new Map<string, Member>();
    thread.set(m.id, m);
    this.members.set(m.threadId, thread);
    this.rebuild(m.threadId);
  }

  removeMessage(id: string, threadId: string): void {
    const thread = this.members.get(threadId);
    if (!thread?.delete(id)) return;
    if (thread.size === 0) {
      this.members.delete(threadId);
      this.entries.delete(threadId);
    } else {
      this.rebuild(threadId);
    }
  }

  getThread(threadId: string): ThreadEntry | undefined {
    return this.entries.get(threadId);
  }

  /** Latest activity first. */
  getAllThreads(): ThreadEntry[] {
    return [...this.entries.values()].sort((a, b) => b.latestTimestamp - a.latestTimestamp);
  }

  getThreadMessages(threadId: string): string[] {
    return this.entries.get(threadId)?.messageIds ?? [];
  }

  clear(): void {
    this.members.clear();
    this.entries.clear();
  }

  private rebuild(threadId: string): void {
    const list = [...this.members.get(threadId)!.values()];
    const earliest = list.reduce((a, b) => (b.timestamp < a.timestamp ? b : a));
    const participants = new Set<string>();
    for (const m of list) for (const a of [m.senderEmail, ...m.recipientEmails]) if (a) participants.add(a);
    const tier = list.reduce<ThreadEntry['securityTier']>((t, m) => (rank(m.securityTier) > rank(t) ? m.securityTier : t), null);
    this.entries.set(threadId, {
      threadId,
      subject: earliest.subject,
      participants: [...participants],
      messageCount: list.length,
      latestTimestamp: Math.max(...list.map((m) => m.timestamp)),
      earliestTimestamp: earliest.timestamp,
      securityTier: tier,
      messageIds: list.map((m) => m.id),
    });
  }
}
