import type { InboxMessage } from '../../../stores/inbox-store';
import { messageBody } from './message-parts';
import { stripTags } from '../../../lib/strip-tags';
import { replyAddress } from './reply-context';

/** A header value on one line: CR and LF could otherwise start headers of their own. */
const headerValue = (v: string): string => v.replace(/[\r\n]+/g, ' ');

/**
 * The message as a small RFC 822 file: From (the sender with the address, as a reply would go to), Subject,
 * Date (RFC 1123, UTC), MIME headers and the body text.
 */
export function emlText(m: InboxMessage): string {
  const { text, contentType } = messageBody(m);
  const body = contentType.startsWith('text/html') ? stripTags(text) : text;
  return [
    `From: ${headerValue(replyAddress(m))}`,
    `Subject: ${headerValue(m.subject)}`,
    `Date: ${new Date(m.timestamp).toUTCString()}`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=UTF-8',
    '',
    body.replace(/\r?\n/g, '\r\n'),
  ].join('\r\n');
}

/** The subject with every character but A-Z, a-z and 0-9 as "_", plus ".eml"; "message.eml" for no subject. */
export function emlFileName(subject: string): string {
  const base = subject.replace(/[^A-Za-z0-9]/g, '_');
  return `${base || 'message'}.eml`;
}
