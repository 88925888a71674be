import type { InboxMessage } from '../../../stores/inbox-store';
import { senderAddress } from '../../../lib/sender-name';

const AUTOMATED_PREFIXES = ['noreply@', 'no-reply@', 'newsletter@', 'marketing@', 'donotreply@', 'do-not-reply@', 'notifications@', 'mailer-daemon@'];

/** Mail from a machine: it carries an unsubscribe address, or its sender address starts with a robot's name. */
export function isAutomatedSender(m: InboxMessage): boolean {
  if (m.unsubscribeUrl) return true;
  const address = (senderAddress(m.from) || m.from).toLowerCase();
  return AUTOMATED_PREFIXES.some((p) => address.startsWith(p));
}
