import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import { senderName } from '../../../lib/sender-name';

const DAY_MS = 24 * 3_600_000;
const URGENT_WORDS = ['urgent', 'asap', 'immediately', 'critical', 'deadline', 'time-sensitive', 'action required', 'eod', 'right away', 'priority'];

export type PriorityContext = {
  now: number;
  /** Messages per sender over the whole store, and the largest of those counts. */
  senderCounts: ReadonlyMap<string, number>;
  maxSenderCount: number;
  primaryAddress: string | null;
  displayName: string;
};

const senderKey = (m: InboxMessage) => senderName(m.from).toLowerCase();

export function priorityContext(messages: readonly InboxMessage[], now: number, primaryAddress: string | null, displayName: string): PriorityContext {
  const senderCounts = new Map<string, number>();
  for (const m of messages) senderCounts.set(senderKey(m), (senderCounts.get(senderKey(m)) ?? 0) + 1);
  return { now, senderCounts, maxSenderCount: Math.max(0, ...senderCounts.values()), primaryAddress, displayName };
}

function bodyOf(m: InboxMessage): string {
  const raw = m.raw as Partial<RegularMail>;
  return typeof raw.body === 'string' && raw.body !== '' ? raw.body : m.snippet;
}

/** How much a message asks for attention, from 0 to 1; 0.7 or more marks it as priority. */
export function priorityScore(m: InboxMessage, c: PriorityContext): number {
  const mail = m.type === 'regular' ? (m.raw as RegularMail) : null;
  const body = bodyOf(m).toLowerCase();
  let score = 0;
  if (!m.isRead) score += 0.25;
  if (m.isStarred) score += 0.15;
  if (m.securityTier) score += 0.1;
  if ((mail?.attachments?.length ?? 0) > 0) score += 0.1;
  const age = c.now - m.timestamp;
  if (age >= 0 && age < DAY_MS) score += 0.2 * (1 - age / DAY_MS);
  if (c.maxSenderCount > 0) score += 0.2 * ((c.senderCounts.get(senderKey(m)) ?? 0) / c.maxSenderCount);
  const text = `${m.subject.toLowerCase()} ${body}`;
  if (URGENT_WORDS.some((w) => text.includes(w))) score += 0.15;
  const primary = c.primaryAddress?.toLowerCase();
  if (primary && body.includes('?') && [...(mail?.to ?? []), ...(mail?.cc ?? [])].some((a) => a.toLowerCase().includes(primary))) score += 0.1;
  const firstName = c.displayName.trim().split(/\s+/)[0] ?? '';
  if (firstName.length > 1 && body.includes(firstName.toLowerCase())) score += 0.05;
  return Math.min(1, score);
}
