import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import { INBOX_RESTORE_RUNS, isRestoring, restoreRunsDone } from '../../../stores/restore-runs';
import { owningAccount, type MailboxPort } from '../api/mailbox-port';
import type { InboxStoreApi, Stop } from './types';

const GMAIL_PREFIX = 'reg-gmail-';

type Flags = { isStarred: boolean; isArchived: boolean; isSpam: boolean; isRead: boolean; isDeleted: boolean; raw: unknown };

const flagsOf = (m: InboxMessage): Flags => ({
  isStarred: m.isStarred,
  isArchived: m.isArchived,
  isSpam: m.isSpam,
  isRead: m.isRead,
  isDeleted: m.isDeleted ?? false,
  raw: m.raw,
});

export type GmailChange = { kind: 'trash' } | { kind: 'modify'; addLabelIds: string[]; removeLabelIds: string[] } | null;

/** What Gmail must be told about one message whose flags went from `before` to `after`. */
export function gmailChange(before: Omit<Flags, 'raw'>, after: Omit<Flags, 'raw'>): GmailChange {
  if (after.isDeleted && !before.isDeleted) return { kind: 'trash' };
  const add = new Set<string>();
  const remove = new Set<string>();
  const move = (label: string, on: boolean) => {
    (on ? add : remove).add(label);
    (on ? remove : add).delete(label);
  };
  if (after.isStarred !== before.isStarred) move('STARRED', after.isStarred);
  if (after.isArchived !== before.isArchived) move('INBOX', !after.isArchived);
  if (after.isSpam !== before.isSpam) {
    move('SPAM', after.isSpam);
    move('INBOX', !after.isSpam);
  }
  if (after.isRead !== before.isRead) move('UNREAD', !after.isRead);
  if (add.size === 0 && remove.size === 0) return null;
  return { kind: 'modify', addLabelIds: [...add], removeLabelIds: [...remove] };
}

const gmailId = (m: InboxMessage): string => (m.raw as RegularMail).providerId ?? m.id.slice(GMAIL_PREFIX.length);

/**
 * Mirrors the user's flag changes on Gmail messages to Gmail, through the account that holds each message
 * with a fresh token. Stored state put back by a restore run, and mail merged in from the provider (a new
 * provider record), only update the snapshot: they are not the user's changes.
 */
export function startGmailFlagMirroring(store: InboxStoreApi, port: MailboxPort): Stop {
  const snapshot = new Map<string, Flags>();
  const record = (messages: readonly InboxMessage[]) => {
    snapshot.clear();
    for (const m of messages) snapshot.set(m.id, flagsOf(m));
  };
  record(store.getState().messages);

  const send = async (m: InboxMessage, change: NonNullable<GmailChange>) => {
    const account = owningAccount(port.accounts(), 'gmail', m.accountEmail);
    if (!account) return;
    const fresh = await port.ensureFresh(account);
    if (!fresh.ok) return;
    const target = { email: fresh.value.email, accessToken: fresh.value.accessToken };
    if (change.kind === 'trash') await port.trashMessage('gmail', target, gmailId(m));
    else await port.modifyGmailLabels(target, gmailId(m), change.addLabelIds, change.removeLabelIds);
  };

  return store.subscribe((state, prev) => {
    if (state.messages === prev.messages) return;
    if (isRestoring() || !restoreRunsDone(INBOX_RESTORE_RUNS)) {
      record(state.messages);
      return;
    }
    if (!port.accounts().some((a) => a.provider === 'gmail')) return;
    for (const m of state.messages) {
      if (!m.id.startsWith(GMAIL_PREFIX)) continue;
      const before = snapshot.get(m.id);
      if (!before || before.raw !== m.raw) continue;
      const change = gmailChange(before, flagsOf(m));
      if (change) void send(m, change).catch(() => undefined);
    }
    record(state.messages);
  });
}
