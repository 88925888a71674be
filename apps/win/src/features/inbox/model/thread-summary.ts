import type { InboxMessage } from '../../../stores/inbox-store';
import { senderName } from '../../../lib/sender-name';
import { TIER_COLOR } from '../../../lib/tier-style';

const monthDay = (t: number) => new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });

/** The header line and security chips of a thread (messages newest first). */
export function threadSummary(newestFirst: readonly InboxMessage[]) {
  const oldest = newestFirst[newestFirst.length - 1]!;
  const newest = newestFirst[0]!;
  const senders = [...new Set(newestFirst.map((m) => senderName(m.from)))].reverse().join(', ');
  const first = monthDay(oldest.timestamp);
  const lastDay = monthDay(newest.timestamp);
  const counts = { green: 0, blue: 0, none: 0 };
  for (const m of newestFirst) counts[m.securityTier ?? 'none'] += 1;
  const chips = [
    { n: counts.green, text: `${counts.green} Secured (3 addr)`, color: TIER_COLOR.green },
    { n: counts.blue, text: `${counts.blue} Secured (2 addr)`, color: TIER_COLOR.blue },
    { n: counts.none, text: `${counts.none} Standard email`, color: TIER_COLOR.none },
  ].filter((c) => c.n > 0);
  return {
    senders,
    count: `${newestFirst.length} ${newestFirst.length === 1 ? 'message' : 'messages'}`,
    span: first === lastDay ? first : `${first} – ${lastDay}`,
    chips,
  };
}

/** "Re: " in front unless the subject already starts with it. */
export const replySubjectOnce = (subject: string): string => (/^re:/i.test(subject) ? subject : `Re: ${subject}`);
