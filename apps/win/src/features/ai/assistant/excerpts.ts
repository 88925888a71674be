import type { InboxMessage } from '../../../stores/inbox-store';

export const MAX_EXCERPTS = 15;
export const MAX_EXCERPT_BODY_CHARS = 600;

/** The stored body and its type, for regular and rebuilt secure messages alike. */
function storedBody(message: InboxMessage): { body: string; contentType: string } {
  const raw = message.raw as { body?: unknown; contentType?: unknown };
  return { body: typeof raw.body === 'string' ? raw.body : '', contentType: typeof raw.contentType === 'string' ? raw.contentType : 'text/plain' };
}

/** One excerpt: sender and subject lines when present, then the body (tags blanked, collapsed, cut) or snippet. */
export function excerptOf(message: InboxMessage): string {
  const lines: string[] = [];
  if (message.from) lines.push(`From: ${message.from}`);
  if (message.subject) lines.push(`Subject: ${message.subject}`);
  const { body, contentType } = storedBody(message);
  if (body !== '') {
    const text = (contentType === 'text/html' ? body.replace(/<[^>]*>/g, ' ') : body).replace(/\s+/g, ' ').trim();
    lines.push(text.length > MAX_EXCERPT_BODY_CHARS ? `${text.slice(0, MAX_EXCERPT_BODY_CHARS)}...` : text);
  } else {
    lines.push(message.snippet);
  }
  return lines.join('\n');
}
