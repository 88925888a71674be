import { fromLine, senderAddress } from '../../../lib/sender-name';
import type { InboxMessage, ReplyContext } from '../../../stores/inbox-store';
import { messageBody, providerMail, secureRecord } from './message-parts';
import { stripTags } from '../../../lib/strip-tags';

export const QUOTE_LIMIT = 2_000;

/** The quoted text: the body (HTML reduced to its text), else the snippet, cut to 2,000 characters plus "...". */
export function quotedBody(m: InboxMessage): string {
  const mail = providerMail(m);
  let text: string;
  if (mail) {
    // A provider client keeps an HTML-only mail's HTML as its body, marked by the content type.
    const body = mail.body && (mail.contentType ?? '').toLowerCase().startsWith('text/html') ? stripTags(mail.body) : mail.body;
    text = body || (mail.bodyHtml ? stripTags(mail.bodyHtml) : '') || m.snippet;
  }
  else {
    const { text: body, contentType } = messageBody(m);
    text = contentType.startsWith('text/html') ? stripTags(body) : body;
  }
  return text.length > QUOTE_LIMIT ? `${text.slice(0, QUOTE_LIMIT)}...` : text;
}

export const replySubject = (subject: string): string => `Re: ${subject.replace(/^(\s*re:\s*)+/i, '').trim()}`;
export const forwardSubject = (subject: string): string => `Fwd: ${subject.replace(/^(\s*fwd:\s*)+/i, '').trim()}`;

const localeDate = (timestamp: number): string => new Date(timestamp).toLocaleString();

function baseContext(m: InboxMessage): Pick<ReplyContext, 'threadId' | 'messageId'> {
  return { ...(m.threadId ? { threadId: m.threadId } : {}), messageId: m.id };
}

/**
 * Who a reply goes to, with the address wherever it is known. The list names some senders by name alone (a
 * rebuilt secure message's sender, a synced row's display name); the address then comes from the secure
 * record's sender or the provider's own From, so a reply is never addressed to a bare name.
 */
export function replyAddress(m: InboxMessage): string {
  const sender = secureRecord(m)?.sender;
  const address = sender?.channels?.map((c) => c.email).find((e) => senderAddress(e) !== '');
  if (address) return fromLine(sender?.name ?? '', address);
  if (senderAddress(m.from) !== '') return m.from;
  const rawFrom = (m.raw as { from?: unknown }).from;
  return typeof rawFrom === 'string' && senderAddress(rawFrom) !== '' ? rawFrom : m.from;
}

export function replyContext(m: InboxMessage): ReplyContext {
  const quoted = quotedBody(m)
    .split('\n')
    .map((line) => `> ${line}`)
    .join('\n');
  return {
    from: replyAddress(m),
    subject: replySubject(m.subject),
    body: `\n\nOn ${localeDate(m.timestamp)}, ${m.from} wrote:\n${quoted}`,
    ...baseContext(m),
  };
}

const bareAddress = (s: string): string => (/<([^>]*)>/.exec(s)?.[1] ?? s).trim().toLowerCase();

/** Reply all adds the other to and cc addresses, leaving out the user's own address and the sender. */
export function replyAllContext(m: InboxMessage, ownAddress: string | null): ReplyContext {
  const context = replyContext(m);
  const mail = providerMail(m);
  if (!mail) return context;
  const skip = new Set([bareAddress(replyAddress(m)), ...(ownAddress ? [ownAddress.toLowerCase()] : [])]);
  const seen = new Set<string>();
  const cc: string[] = [];
  for (const address of [...(mail.to ?? []), ...(mail.cc ?? [])]) {
    const bare = bareAddress(address);
    if (bare === '' || skip.has(bare) || seen.has(bare)) continue;
    seen.add(bare);
    cc.push(address);
  }
  return { ...context, cc };
}

export function forwardContext(m: InboxMessage): ReplyContext {
  const mail = providerMail(m);
  const to = (mail?.to ?? []).join(', ');
  const lines = [
    '',
    '',
    '---------- Forwarded message ----------',
    `From: ${m.from}`,
    `Date: ${localeDate(m.timestamp)}`,
    `Subject: ${m.subject}`,
    `To: ${to}`,
    '',
    quotedBody(m),
  ];
  return { from: '', subject: forwardSubject(m.subject), body: lines.join('\n'), ...baseContext(m), isForward: true };
}
