import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';

const SYSTEM_LABELS = new Set([
  'INBOX', 'SENT', 'DRAFT', 'TRASH', 'SPAM', 'STARRED', 'UNREAD', 'IMPORTANT',
  'CATEGORY_PERSONAL', 'CATEGORY_SOCIAL', 'CATEGORY_PROMOTIONS', 'CATEGORY_UPDATES', 'CATEGORY_FORUMS',
]);

export const SNIPPET_LENGTH = 120;

/** A provider's message as an inbox item ("reg-{provider}-{id}"); `accountEmail` records which account holds it. */
export function providerMessageToItem(mail: RegularMail, accountEmail?: string): InboxMessage {
  const labels = mail.labels ?? [];
  return {
    id: `reg-${mail.provider}-${mail.id}`,
    type: 'regular',
    from: mail.from,
    subject: mail.subject,
    snippet: mail.body.slice(0, SNIPPET_LENGTH).replace(/\r?\n|\r/g, ' '),
    timestamp: mail.timestamp,
    isRead: mail.isRead,
    isStarred: labels.includes('STARRED'),
    isArchived: !labels.includes('INBOX') && !labels.includes('SPAM'),
    isSpam: labels.includes('SPAM'),
    isDraft: labels.includes('DRAFT'),
    isSent: labels.includes('SENT'),
    labelIds: labels.filter((l) => !SYSTEM_LABELS.has(l)),
    securityTier: null,
    ...(mail.unsubscribeUrl ? { unsubscribeUrl: mail.unsubscribeUrl } : {}),
    ...(mail.threadId ? { threadId: mail.threadId } : {}),
    ...(accountEmail ? { accountEmail } : {}),
    raw: mail,
  };
}
