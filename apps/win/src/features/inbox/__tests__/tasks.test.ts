import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ok, err } from '../../../lib/result';
import { inboxMessage } from '../../../testing/fixtures';
import type { ConnectedAccount } from '../../accounts';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { runRestore, useRestoreRuns } from '../../../stores/restore-runs';
import type { MailboxPort } from '../api/mailbox-port';
import { gmailChange, startGmailFlagMirroring } from '../tasks/flag-mirroring';
import { newMailNotice, startNewMailNotifications, type NotificationApi } from '../tasks/new-mail-notifications';
import { startScheduledSender, type ScheduledItem } from '../tasks/scheduled-sender';
import { startShareRemoval } from '../tasks/share-removal';
import { startSnoozeChecker } from '../tasks/snooze-checker';

const initial = useInboxStore.getState();
const inbox = () => useInboxStore.getState();
beforeEach(() => {
  useInboxStore.setState(initial, true);
  useRestoreRuns.setState({ running: 0, done: new Set() });
});
afterEach(() => vi.useRealTimers());

const account = (email: string, provider: ConnectedAccount['provider'] = 'gmail'): ConnectedAccount => ({
  provider, email, accessToken: `token-of-${email}`, refreshToken: 'r', expiresAt: 0,
});

/** A port that records every provider request it is asked for. */
function recordingPort(accounts: ConnectedAccount[]) {
  const requests: string[] = [];
  const port: MailboxPort = {
    accounts: () => accounts,
    primaryEmail: () => accounts[0]?.email ?? null,
    ensureFresh: async (a) => (a.email.startsWith('stale') ? err('AUTH_ERROR', 'no token') : ok({ ...a, accessToken: `fresh-${a.email}` })),
    getEmail: async () => err('X', 'unused'),
    fetchFolder: async () => err('X', 'unused'),
    trashMessage: async (provider, acc, id) => {
      requests.push(`${provider} trash ${id} as ${acc.accessToken}`);
      return ok(undefined);
    },
    modifyGmailLabels: async (acc, id, add, remove) => {
      requests.push(`gmail modify ${id} +[${add.join(',')}] -[${remove.join(',')}] as ${acc.accessToken}`);
      return ok(undefined);
    },
  };
  return { port, requests };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const restoresDone = () => {
  runRestore('readState', () => undefined);
  runRestore('flags', () => undefined);
};

describe('Gmail flag mirroring', () => {
  it.each<[string, (id: string) => void, string[]]>([
    ['archive', (id) => inbox().archiveMessage(id), ['gmail modify g1 +[] -[INBOX] as fresh-me@gmail.com']],
    ['unarchive', (id) => (inbox().archiveMessage(id), inbox().unarchiveMessage(id)), ['gmail modify g1 +[] -[INBOX] as fresh-me@gmail.com', 'gmail modify g1 +[INBOX] -[] as fresh-me@gmail.com']],
    ['spam', (id) => inbox().markAsSpam(id), ['gmail modify g1 +[SPAM] -[INBOX] as fresh-me@gmail.com']],
    ['star', (id) => inbox().toggleStar(id), ['gmail modify g1 +[STARRED] -[] as fresh-me@gmail.com']],
    ['read', (id) => inbox().markAsRead(id), ['gmail modify g1 +[] -[UNREAD] as fresh-me@gmail.com']],
    ['unread after read', (id) => (inbox().markAsRead(id), inbox().markAsUnread(id)), ['gmail modify g1 +[] -[UNREAD] as fresh-me@gmail.com', 'gmail modify g1 +[UNREAD] -[] as fresh-me@gmail.com']],
    ['delete sends only the trash request', (id) => (inbox().toggleStar(id), inbox().deleteMessage(id)), ['gmail modify g1 +[STARRED] -[] as fresh-me@gmail.com', 'gmail trash g1 as fresh-me@gmail.com']],
  ])('%s', async (_n, act, expected) => {
    const { port, requests } = recordingPort([account('me@gmail.com')]);
    inbox().setMessages([inboxMessage({ id: 'reg-gmail-g1' })]);
    restoresDone();
    const stop = startGmailFlagMirroring(useInboxStore, port);
    act('reg-gmail-g1');
    await flush();
    expect(requests).toEqual(expected);
    stop();
  });

  it('uses the account that holds the message; an unknown owner falls back to the first Gmail account; a gone owner sends nothing', async () => {
    const { port, requests } = recordingPort([account('first@gmail.com'), account('second@gmail.com'), account('x@outlook.com', 'outlook')]);
    inbox().setMessages([
      inboxMessage({ id: 'reg-gmail-a', accountEmail: 'second@gmail.com' }),
      inboxMessage({ id: 'reg-gmail-b' }),
      inboxMessage({ id: 'reg-gmail-c', accountEmail: 'gone@gmail.com' }),
      inboxMessage({ id: 'reg-outlook-d' }),
    ]);
    restoresDone();
    const stop = startGmailFlagMirroring(useInboxStore, port);
    for (const id of ['reg-gmail-a', 'reg-gmail-b', 'reg-gmail-c', 'reg-outlook-d']) inbox().toggleStar(id);
    await flush();
    expect(requests).toEqual(['gmail modify a +[STARRED] -[] as fresh-second@gmail.com', 'gmail modify b +[STARRED] -[] as fresh-first@gmail.com']);
    stop();
  });

  it('restore runs, fills before them and provider merges only update the snapshot', async () => {
    const { port, requests } = recordingPort([account('me@gmail.com')]);
    inbox().setMessages([inboxMessage({ id: 'reg-gmail-g1' }), inboxMessage({ id: 'reg-gmail-g2' })]);
    const stop = startGmailFlagMirroring(useInboxStore, port);
    // A StrictMode remount starts a second task; only its own snapshot matters.
    startGmailFlagMirroring(useInboxStore, port)();
    runRestore('readState', () => inbox().setPersistedReadIds(['reg-gmail-g1']));
    inbox().toggleStar('reg-gmail-g2'); // before the flags restore: not mirrored, only noted
    runRestore('flags', () => inbox().applyFlagOverrides({ 'reg-gmail-g1': { isArchived: true } }));
    inbox().addMessages([{ ...inboxMessage({ id: 'reg-gmail-g2' }), isRead: true, raw: { ...(inboxMessage({ id: 'reg-gmail-g2' }).raw as object), body: 'full' } as InboxMessage['raw'] }]);
    inbox().addMessages([inboxMessage({ id: 'reg-gmail-new', isStarred: true })]);
    await flush();
    expect(requests).toEqual([]);
    inbox().unarchiveMessage('reg-gmail-g1');
    await flush();
    expect(requests).toEqual(['gmail modify g1 +[INBOX] -[] as fresh-me@gmail.com']);
    stop();
  });

  it('a token that cannot be refreshed sends nothing', async () => {
    const { port, requests } = recordingPort([account('stale@gmail.com')]);
    inbox().setMessages([inboxMessage({ id: 'reg-gmail-g1' })]);
    restoresDone();
    const stop = startGmailFlagMirroring(useInboxStore, port);
    inbox().archiveMessage('reg-gmail-g1');
    await flush();
    expect(requests).toEqual([]);
    stop();
  });

  it('change table: archive and spam together move INBOX once', () => {
    const off = { isStarred: false, isArchived: false, isSpam: false, isRead: true, isDeleted: false };
    expect(gmailChange(off, { ...off, isArchived: true, isSpam: true })).toEqual({ kind: 'modify', addLabelIds: ['SPAM'], removeLabelIds: ['INBOX'] });
    expect(gmailChange(off, off)).toBeNull();
  });
});

describe('share removal', () => {
  it('trashes each share of a deleted secure message with its holder', async () => {
    const { port, requests } = recordingPort([account('a@gmail.com'), account('b@outlook.com', 'outlook')]);
    inbox().setMessages([
      inboxMessage({ id: 's1', type: 'secure', shareOrigins: [{ provider: 'gmail', messageId: 'ga' }, { provider: 'outlook', messageId: 'ob' }, { provider: 'imap', messageId: 'x' }] }),
      inboxMessage({ id: 's2', type: 'secure', isDeleted: true, shareOrigins: [{ provider: 'gmail', messageId: 'old' }] }),
    ]);
    restoresDone();
    const stop = startShareRemoval(useInboxStore, port);
    inbox().deleteMessage('s1');
    inbox().toggleStar('s2');
    await flush();
    expect(requests).toEqual(['gmail trash ga as fresh-a@gmail.com', 'outlook trash ob as fresh-b@outlook.com']);
    stop();
  });
});

describe('new-mail notifications', () => {
  function fakeNotification(permission: NotificationPermission, answer: NotificationPermission = permission) {
    const shown: Array<{ title: string; options?: NotificationOptions }> = [];
    const Fake = class {
      static permission = permission;
      static requestPermission = vi.fn(async () => answer);
      constructor(title: string, options?: NotificationOptions) {
        shown.push({ title, ...(options ? { options } : {}) });
      }
    };
    return { Fake: Fake as unknown as NotificationApi, shown };
  }
  const mail = (n: number, start = 0) => Array.from({ length: n }, (_, i) => inboxMessage({ id: `m${start + i}`, from: `p${start + i}`, subject: `s${start + i}`, timestamp: 1_000 - start - i }));

  it.each<[string, { focus?: boolean; native?: boolean; permission?: NotificationPermission; first?: number; add: number }, string | null]>([
    ['two in the background', { add: 2 }, '2 new messages|p100: s100\np101: s101\nm0… '],
    ['one in the background', { add: 1 }, 'New message|p100: s100'],
    ['window has the focus', { focus: true, add: 2 }, null],
    ['hidden window: the native poller announces it', { native: true, add: 2 }, null],
    ['permission denied', { permission: 'denied', add: 2 }, null],
    ['the first fill of an empty list', { first: 0, add: 5 }, null],
  ])('%s', async (_n, c, expected) => {
    const { Fake, shown } = fakeNotification(c.permission ?? 'granted');
    inbox().setMessages(mail(c.first ?? 3));
    const stop = startNewMailNotifications({ store: useInboxStore, Notification: Fake, hasFocus: () => c.focus ?? false, announcedNatively: () => c.native ?? false });
    inbox().addMessages(mail(c.add, 100).map((m) => ({ ...m, timestamp: 5_000 - Number(m.id.slice(1)) })));
    stop();
    if (expected === null) return expect(shown).toEqual([]);
    expect(shown).toHaveLength(1);
    expect(shown[0]!.options?.tag).toBe('dorv-inbox');
    const [title] = expected.split('|');
    expect(shown[0]!.title).toBe(title);
    expect(shown[0]!.options?.body?.split('\n').slice(0, c.add)).toEqual(expected.split('|')[1]!.split('\n').slice(0, c.add));
  });

  it('asks once when undecided and uses the answer', async () => {
    const { Fake, shown } = fakeNotification('default', 'granted');
    inbox().setMessages(mail(1));
    const stop = startNewMailNotifications({ store: useInboxStore, Notification: Fake, hasFocus: () => false, announcedNatively: () => false });
    await flush();
    inbox().addMessages(mail(1, 50));
    expect(Fake.requestPermission).toHaveBeenCalledTimes(1);
    expect(shown.map((s) => s.title)).toEqual(['New message']);
    stop();
  });

  it('the body holds up to three of the newest unread messages', () => {
    const list = [...mail(5)].map((m, i) => ({ ...m, isRead: i === 1 }));
    expect(newMailNotice(list, 4)?.body).toBe('p0: s0\np2: s2\np3: s3');
    expect(newMailNotice(list.map((m) => ({ ...m, isRead: true })), 1)).toBeNull();
  });
});

describe('snooze checker', () => {
  it('returns a message snoozed into the past at once, and a later one within a minute of its time', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    inbox().setMessages([inboxMessage({ id: 'past', snoozedUntil: 999_000 }), inboxMessage({ id: 'soon', snoozedUntil: 1_030_000 })]);
    const stop = startSnoozeChecker(useInboxStore);
    expect(inbox().messages.find((m) => m.id === 'past')?.snoozedUntil).toBeUndefined();
    expect(inbox().messages.find((m) => m.id === 'soon')?.snoozedUntil).toBe(1_030_000);
    vi.advanceTimersByTime(60_000);
    expect(inbox().messages.find((m) => m.id === 'soon')?.snoozedUntil).toBeUndefined();
    stop();
  });
});

describe('scheduled sender', () => {
  function scheduledStore(items: ScheduledItem[]) {
    const state = {
      items,
      getDue: (now: number) => state.items.filter((i) => i.status === 'pending' && now >= 0),
      updateStatus: (id: string, status: ScheduledItem['status'], extra: Partial<ScheduledItem> = {}) => {
        state.items = state.items.map((i) => (i.id === id ? { ...i, ...extra, status } : i));
      },
    };
    return { getState: () => state, state };
  }
  const item = (id: string, over: Partial<ScheduledItem> = {}): ScheduledItem => ({ id, to: `${id}@x.io`, subject: 's', body: 'b', from: '', status: 'pending', ...over });

  it('sends a due item at start, without waiting for the first interval, with its files and sender', async () => {
    vi.useFakeTimers();
    const store = scheduledStore([item('a', { from: 'me@x.io', attachments: [{ filename: 'f.txt', mimeType: '', data: [104, 105] }] })]);
    const send = vi.fn(async () => ({ success: true }));
    const stop = startScheduledSender({ store, send, findSentCopy: async () => 'unknown', toastError: vi.fn(), now: () => 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(1);
    const options = (send.mock.calls[0] as unknown[])[3] as { attachments: File[]; fromEmail?: string };
    expect([options.fromEmail, options.attachments[0]?.name, options.attachments[0]?.type, await options.attachments[0]?.text()]).toEqual(['me@x.io', 'f.txt', 'application/octet-stream', 'hi']);
    expect(store.state.items[0]?.status).toBe('sent');
    stop();
  });

  it('a slow send is not started again by the next run; a failure is reported once and not retried', async () => {
    vi.useFakeTimers();
    const store = scheduledStore([item('slow'), item('bad')]);
    const toastError = vi.fn();
    const send = vi.fn(async (to: string) => {
      if (to === 'slow@x.io') await new Promise((r) => setTimeout(r, 45_000));
      return to === 'bad@x.io' ? { success: false } : { success: true };
    });
    // getDue that still offers an item marked "sending" shows the guard, not the status, keeps it single.
    const offerAll = { getState: () => ({ ...store.state, getDue: () => store.state.items.filter((i) => i.status !== 'sent' && i.status !== 'failed') }) };
    const stop = startScheduledSender({ store: offerAll, send, findSentCopy: async () => 'unknown', toastError, now: () => 0 });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(send.mock.calls.map((c) => c[0])).toEqual(['slow@x.io', 'bad@x.io']);
    expect(store.state.items.map((i) => [i.status, i.failureReason])).toEqual([['sent', undefined], ['failed', 'Send failed']]);
    expect(toastError.mock.calls).toEqual([['Scheduled message to bad@x.io failed to send']]);
    stop();
  });

  it('an exception fails the item with its own reason', async () => {
    vi.useFakeTimers();
    const store = scheduledStore([item('x')]);
    const stop = startScheduledSender({ store, send: async () => { throw new Error('boom'); }, findSentCopy: async () => 'unknown', toastError: vi.fn(), now: () => 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.items[0]).toMatchObject({ status: 'failed', failureReason: 'Unexpected error during scheduled send' });
    stop();
  });

  it.each<['found' | 'absent' | 'unknown', number, Partial<ScheduledItem>]>([
    ['found', 0, { status: 'sent' }],
    ['absent', 1, { status: 'sent' }],
    ['unknown', 1, { status: 'sent', possibleDuplicate: true }],
  ])('an item restored from "sending" whose sent copy is %s', async (seen, sends, expected) => {
    vi.useFakeTimers();
    const store = scheduledStore([item('r', { restoredFromSending: true })]);
    const send = vi.fn(async () => ({ success: true }));
    const stop = startScheduledSender({ store, send, findSentCopy: async () => seen, toastError: vi.fn(), now: () => 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(sends);
    expect(store.state.items[0]).toMatchObject(expected);
    stop();
  });
});
