import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';

/** The provider's record of a regular item; null for a split-channel message. */
export const providerMail = (m: InboxMessage): RegularMail | null => (m.type === 'regular' ? (m.raw as RegularMail) : null);

export const secureRecord = (m: InboxMessage): SecureMessage | null => (m.type === 'secure' ? (m.raw as SecureMessage) : null);

/** The text the view shows and quotes, with its content type; falls back to the snippet. */
export function messageBody(m: InboxMessage): { text: string; contentType: string } {
  const mail = providerMail(m);
  if (mail) {
    if (mail.bodyHtml) return { text: mail.bodyHtml, contentType: 'text/html' };
    if (mail.body) return { text: mail.body, contentType: mail.contentType || 'text/plain' };
    return { text: m.snippet, contentType: 'text/plain' };
  }
  const record = secureRecord(m);
  const body = typeof record?.body === 'string' ? record.body : '';
  return body ? { text: body, contentType: record?.contentType || 'text/plain' } : { text: m.snippet, contentType: 'text/plain' };
}

/** The recipients line: the provider's "to" list, or the names of a secure record's recipients. */
export function recipientsLine(m: InboxMessage): string {
  const mail = providerMail(m);
  if (mail) return (mail.to ?? []).join(', ');
  const record = secureRecord(m);
  const recipients = Array.isArray(record?.recipients) ? record.recipients : [];
  return recipients.map((r) => r.name || r.channels[0]?.email || '').filter(Boolean).join(', ');
}

export type AttachmentFile = { filename: string; mimeType: string; data?: Uint8Array | number[] | string };

export function attachmentsOf(m: InboxMessage): AttachmentFile[] {
  const mail = providerMail(m);
  if (mail) return mail.attachments ?? [];
  const record = secureRecord(m);
  return (record?.attachments ?? []) as AttachmentFile[];
}
