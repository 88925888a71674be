import { snippetOf } from '../../../lib/snippet';
import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';

const SYSTEM_LABELS = new Set([
  'INBOX', 'SENT', 'DRAFT', 'TRASH', 'SPAM', 'STARRED', 'UNREAD', 'IMPORTANT',
  'CATEGORY_PERSONAL', 'CATEGORY_SOCIAL', 'CATEGORY_PROMOTIONS', 'CATEGORY_UPDATES', 'CATEGORY_FORUMS',
]);

/**
 * A provider's message as an inbox item ("reg-{provider}-{id}"); `accountEmail` records which account holds it.
 * Gmail's labels tell its folders; Graph and Yahoo mail carries none, so the folder it was fetched from does.
 */
export function providerMessageToItem(mail: RegularMail, accountEmail?: string, folder = 'inbox'): InboxMessage {
  const labels = mail.labels ?? [];
  const gmail = mail.provider === 'gmail';
  return {
    id: `reg-${mail.provider}-${mail.providerId ?? mail.id}`,
    type: 'regular',
    from: mail.from,
    subject: mail.subject,
    snippet: snippetOf(mail.body, mail.contentType),
    timestamp: mail.timestamp,
    isRead: mail.isRead,
    isStarred: gmail ? labels.includes('STARRED') : folder === 'starred',
    isArchived: gmail ? !labels.includes('INBOX') && !labels.includes('SPAM') : folder === 'archive',
    isSpam: gmail ? labels.includes('SPAM') : folder === 'spam',
    isDraft: gmail ? labels.includes('DRAFT') : folder === 'drafts',
    isSent: gmail ? labels.includes('SENT') : folder === 'sent',
    labelIds: labels.filter((l) => !SYSTEM_LABELS.has(l)),
    securityTier: null,
    ...(mail.unsubscribeUrl ? { unsubscribeUrl: mail.unsubscribeUrl } : {}),
    ...(mail.threadId ? { threadId: mail.threadId } : {}),
    ...(accountEmail ? { accountEmail } : {}),
    raw: { ...mail, providerId: mail.providerId ?? mail.id },
  };
}
