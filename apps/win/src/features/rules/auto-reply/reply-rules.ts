import type { MessageHeader } from '../../../lib/providers';
import { isRobotAddress } from '../../../lib/robot-address';
import { senderAddress } from '../../../lib/sender-name';
import type { InboxMessage } from '../../../stores/inbox-store';

export const DEFAULT_REPLY_SUBJECT = 'Out of Office';
export const DEFAULT_REPLY_BODY = 'I am currently out of the office and will respond when I return.';

/** Why an item gets no automatic reply. */
export type SkipReason = 'spam' | 'sent' | 'draft' | 'deleted' | 'no address' | 'own address' | 'automated sender' | 'automated mail' | 'already answered';

/** The bare address of a sender text, lower-cased; '' when there is none. */
export const bareAddress = (from: string): string => {
  const address = senderAddress(from).toLowerCase();
  return /^[^\s@<>]+@[^\s@<>]+$/.test(address) ? address : '';
};

/**
 * The header that marks a mail as sent by a program or to a list (RFC 3834 and list headers): a reply to it
 * would answer a robot, a list or another auto-reply. Returns the header's name, or null for a personal mail.
 */
export function automationHeader(headers: readonly MessageHeader[]): string | null {
  for (const { name, value } of headers) {
    const key = name.toLowerCase();
    const v = value.trim().toLowerCase();
    if (key === 'list-unsubscribe' || key === 'list-id') return name;
    if (key === 'auto-submitted' && v !== '' && v !== 'no') return name;
    if (key === 'precedence' && ['bulk', 'list', 'junk'].includes(v)) return name;
  }
  return null;
}

/** What the responder knows of the user: their own addresses and the senders already answered (bare, lower-case). */
export type ReplyContext = { own: ReadonlySet<string>; answered: ReadonlySet<string> };

/** The item's own state: spam, sent, draft and deleted mail is never answered. */
export function skipByFlags(item: InboxMessage): SkipReason | null {
  if (item.isSpam) return 'spam';
  if (item.isSent) return 'sent';
  if (item.isDraft) return 'draft';
  if (item.isDeleted) return 'deleted';
  return null;
}

/** The sender's address: never one of the user's own, a robot's, or one answered before. */
export function skipByAddress(address: string, context: ReplyContext): SkipReason | null {
  if (address === '') return 'no address';
  if (context.own.has(address)) return 'own address';
  if (isRobotAddress(address)) return 'automated sender';
  if (context.answered.has(address)) return 'already answered';
  return null;
}

/** Midnight UTC of a year-month-day text; null for an empty or malformed one. */
export function utcMidnight(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!m) return null;
  const t = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(t) ? null : t;
}

/** Whether `now` lies in the responder's period: from midnight UTC of the start day up to midnight UTC of the end day. */
export function inPeriod(now: number, startDate: string, endDate: string): boolean {
  const start = utcMidnight(startDate);
  const end = utcMidnight(endDate);
  return (start === null || now >= start) && (end === null || now < end);
}
