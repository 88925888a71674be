import type { SearchHit } from '../../../lib/native-commands';
import { providerIdOf } from '../../../lib/providers';
import type { InboxMessage } from '../../../stores/inbox-store';
import type { IndexDocument } from './memory-index';

const EMPTY_FLAGS = { isStarred: false, isArchived: false, isSpam: false, isDraft: false, isSent: false, labelIds: [] as string[] };

/** A full-text hit of the encrypted store as a list item; its snippet is all the page has of the body. */
export function hitToItem(hit: SearchHit): InboxMessage {
  const from = hit.fromName || hit.fromEmail;
  return {
    id: hit.id,
    type: hit.securityTier ? 'secure' : 'regular',
    from,
    subject: hit.subject,
    snippet: hit.snippet,
    timestamp: hit.date,
    isRead: hit.isRead,
    ...EMPTY_FLAGS,
    securityTier: hit.securityTier === 'green' || hit.securityTier === 'blue' ? hit.securityTier : null,
    raw: { id: hit.id, provider: 'gmail', from, to: [], subject: hit.subject, body: hit.snippet, contentType: 'text/plain', attachments: [], timestamp: hit.date, labels: [], isRead: hit.isRead },
  };
}

/**
 * Full-text hits as list items. The encrypted store names a regular mail by its provider id, the page by
 * "reg-{provider}-{id}": a hit of a mail the page already holds is that item, with its flags and body, so
 * one mail never lists twice and opening a hit never adds a second copy of it to the inbox.
 */
export function hitsToItems(hits: readonly SearchHit[], held: readonly InboxMessage[]): InboxMessage[] {
  const byId = new Map<string, InboxMessage>();
  for (const m of held) {
    byId.set(m.id, m);
    const providerId = providerIdOf(m.id);
    if (providerId !== m.id && !byId.has(providerId)) byId.set(providerId, m);
  }
  const seen = new Set<string>();
  const items: InboxMessage[] = [];
  for (const hit of hits) {
    const item = byId.get(hit.id) ?? hitToItem(hit);
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    items.push(item);
  }
  return items;
}

/** A document the inbox store no longer holds, as a list item. */
export function documentToItem(doc: IndexDocument): InboxMessage {
  return {
    id: doc.id,
    type: doc.messageType === 'regular' ? 'regular' : 'secure',
    from: doc.senderName,
    subject: doc.subject,
    snippet: doc.snippet,
    timestamp: doc.timestamp,
    isRead: true,
    ...EMPTY_FLAGS,
    securityTier: null,
    threadId: doc.threadId,
    raw: { id: doc.id, provider: 'gmail', from: doc.senderName, to: doc.recipientEmails, subject: doc.subject, body: doc.snippet, contentType: 'text/plain', attachments: [], timestamp: doc.timestamp, labels: [], isRead: true },
  };
}
