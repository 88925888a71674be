import type { InboxMessage } from '../../../stores/inbox-store';
import { isHtmlBody } from './looks-like-html';
import { messageBody } from './message-parts';
import { sanitizedBodies } from './sanitized-bodies';

/**
 * Does the costly part of opening `message` ahead of time: an HTML body is sanitised now (kept in a small
 * cache) so that the open only moves its nodes into the mail frame. Plain text needs nothing.
 */
export function prepareMessageBody(message: InboxMessage): void {
  const { text, contentType } = messageBody(message);
  if (isHtmlBody(contentType, text)) sanitizedBodies.prepare(message.id, text);
}
