import { defaultMailDeps, heldShares, parseLocalDateTime, SecureSender, useScheduledStore } from '../../mail';
import { useToastStore } from '../../../stores/toast-store';
import type { MailboxPort } from '../api/mailbox-port';
import { startScheduledSender, type ScheduledItem } from './scheduled-sender';
import type { Stop } from './types';

const bare = (address: string) => (/<([^>]*)>/.exec(address)?.[1] ?? address).trim().toLowerCase();
/** A copy that left up to a minute before the scheduled time still counts: clocks and queues drift. */
const EARLY_MS = 60_000;

/**
 * Looks for a regular scheduled message in its sender's sent folder: same subject, a recipient in common,
 * sent at or after its time. A secure send leaves as shares with other subjects, and the Yahoo relay lists
 * no sent folder: those answer "unknown".
 */
export function sentFolderCheck(port: MailboxPort) {
  return async (item: ScheduledItem & { mode?: string; scheduledAt?: string }): Promise<'found' | 'absent' | 'unknown'> => {
    if (item.mode === 'secure') return 'unknown';
    const accounts = port.accounts();
    const account = accounts.find((a) => a.email === item.from) ?? accounts.find((a) => a.email === port.primaryEmail());
    if (!account || account.provider === 'yahoo') return 'unknown';
    const fresh = await port.ensureFresh(account);
    if (!fresh.ok) return 'unknown';
    const page = await port.fetchFolder(account.provider, { email: fresh.value.email, accessToken: fresh.value.accessToken }, { folder: 'sent', maxResults: 50 });
    if (!page.ok) return 'unknown';
    const due = parseLocalDateTime(item.scheduledAt ?? '');
    const wanted = new Set(item.to.split(',').map(bare).filter(Boolean));
    const found = page.value.items.some(
      (m) => m.subject === item.subject && (!Number.isFinite(due) || m.timestamp >= due - EARLY_MS) && m.to.some((t) => wanted.has(bare(t))),
    );
    return found ? 'found' : 'absent';
  };
}

/** The scheduled sender over the scheduled-send store and the secure send pipeline. */
export function startScheduledSendTask(port: MailboxPort): Stop {
  const sender = new SecureSender(defaultMailDeps(), heldShares);
  return startScheduledSender({
    store: useScheduledStore,
    send: (to, subject, body, options) => sender.send(to, subject, body, options),
    findSentCopy: sentFolderCheck(port),
    toastError: (message) => void useToastStore.getState().addToast('error', message),
    now: () => Date.now(),
  });
}
