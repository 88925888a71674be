import type { InboxMessage } from '../stores/inbox-store';

/** A regular inbox message with every flag off; `over` sets what a case needs. */
export function inboxMessage(over: Partial<InboxMessage> & { id: string }): InboxMessage {
  const base: InboxMessage = {
    id: over.id,
    type: 'regular',
    from: 'ann@example.com',
    subject: 'Hello',
    snippet: 'snippet',
    timestamp: 1_000,
    isRead: false,
    isStarred: false,
    isArchived: false,
    isSpam: false,
    isDraft: false,
    isSent: false,
    labelIds: [],
    securityTier: null,
    raw: {
      id: over.id,
      provider: 'gmail',
      from: 'ann@example.com',
      to: [],
      subject: 'Hello',
      body: '',
      contentType: 'text/plain',
      attachments: [],
      timestamp: 1_000,
      labels: [],
      isRead: false,
    },
  };
  return { ...base, ...over };
}
