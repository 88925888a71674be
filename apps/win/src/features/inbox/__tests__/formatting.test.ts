import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import { relativeTime } from '../../../lib/relative-time';
import { senderName } from '../../../lib/sender-name';
import { documentTitle, threadOfRoute, threadSubjectOf, unreadCount } from '../model/document-title';
import { priorityContext, priorityScore } from '../model/priority-score';
import { backfillStart, backfillText } from '../model/backfill-text';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe('relative time', () => {
  // A zone far from UTC: the month and day must follow the local calendar.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Pacific/Auckland';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });
  const now = Date.UTC(2026, 2, 10, 12, 0, 0);
  it.each<[string, number, string]>([
    ['future', -5 * MIN, 'Just now'],
    ['59 s', 59_000, 'Just now'],
    ['1 min', MIN, '1m ago'],
    ['59 min 59 s', HOUR - 1_000, '59m ago'],
    ['exact hours', 2 * HOUR, '2h ago'],
    ['hours and minutes', 2 * HOUR + 5 * MIN + 30_000, '2h 5m ago'],
    ['just under a day', DAY - 1, '23h 59m ago'],
    ['a day', DAY, 'Yesterday'],
    ['two days', 2 * DAY, '2d ago'],
    ['six days and more', 7 * DAY - 1, '6d ago'],
  ])('%s', (_n, age, expected) => expect(relativeTime(now - age, now)).toBe(expected));

  it('a week and older shows the local month and day', () => {
    // 2026-02-28 13:00 UTC is already March 1st in Auckland (UTC+13).
    expect(relativeTime(Date.UTC(2026, 1, 28, 13, 0, 0), now)).toBe('Mar 1');
  });

  it('names every month as US English does', () => {
    const days = Array.from({ length: 12 }, (_, month) => new Date(2025, month, 9 + month).getTime());
    expect(days.map((t) => relativeTime(t, now))).toEqual(days.map((t) => new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric' })));
  });
});

describe('document title', () => {
  const base = { composeOpen: false, selectedSubject: null, pathname: '/app', unreadCount: 0 };
  it.each<[string, Partial<Parameters<typeof documentTitle>[0]>, string]>([
    ['compose wins', { composeOpen: true, selectedSubject: 'x', pathname: '/app/settings' }, 'New Message - Dorv'],
    ['selected subject', { selectedSubject: 'Budget' }, 'Budget - Dorv'],
    ['empty subject', { selectedSubject: '' }, 'No subject - Dorv'],
    ['60 characters stay', { selectedSubject: 'x'.repeat(60) }, `${'x'.repeat(60)} - Dorv`],
    ['61 are cut to 57 and "..."', { selectedSubject: 'y'.repeat(61) }, `${'y'.repeat(57)}... - Dorv`],
    ['named page', { pathname: '/app/settings' }, 'Settings - Dorv'],
    ['named page with slash', { pathname: '/app/spam/' }, 'Spam - Dorv'],
    ['a folder page shows its open message', { selectedSubject: 'Budget', pathname: '/app/starred' }, 'Budget - Dorv'],
    ...(['settings', 'contacts', 'search', 'filters', 'pending', 'deferred', 'security', 'about'] as const).map(
      (page): [string, Partial<Parameters<typeof documentTitle>[0]>, string] => [
        `${page} names itself over a selection left behind`,
        { selectedSubject: 'Budget', pathname: `/app/${page}`, unreadCount: 2 },
        `${{ settings: 'Settings', contacts: 'Contacts', search: 'Search', filters: 'Filters', pending: 'Pending', deferred: 'Deferred Delivery', security: 'Security', about: 'About' }[page]} - Dorv`,
      ],
    ),
    ['snoozed is named', { pathname: '/app/snoozed', unreadCount: 2 }, 'Snoozed - Dorv'],
    ['a thread page shows its subject', { selectedSubject: 'Budget', pathname: '/app/thread/t%201', threadSubject: 'Plan' }, 'Plan - Dorv'],
    ['a thread the store does not hold', { pathname: '/app/thread/gone', threadSubject: null }, 'Conversation - Dorv'],
    ['outside the frame', { selectedSubject: 'Budget', pathname: '/demo', unreadCount: 3 }, 'Dorv'],
    ['unread count', { unreadCount: 3 }, 'Dorv (3 unread)'],
    ['nothing unread', {}, 'Dorv'],
  ])('%s', (_n, over, expected) => expect(documentTitle({ ...base, ...over })).toBe(expected));

  it('counts unread items outside archive, spam, drafts and the bin', () => {
    const list = [
      inboxMessage({ id: 'a' }),
      inboxMessage({ id: 'b', isArchived: true }),
      inboxMessage({ id: 'c', isSpam: true }),
      inboxMessage({ id: 'd', isDraft: true }),
      inboxMessage({ id: 'e', isDeleted: true }),
      inboxMessage({ id: 'f', isRead: true }),
    ];
    expect(unreadCount(list)).toBe(1);
  });

  it("a thread page's title is the subject of the thread's newest message the store still holds", () => {
    const list = [
      inboxMessage({ id: 'a', threadId: 't 1', subject: 'Plan', timestamp: 2 }),
      inboxMessage({ id: 'b', threadId: 't 1', subject: 'Re: Plan', timestamp: 3, isDeleted: true }),
      inboxMessage({ id: 'c', threadId: 't 1', subject: 'Re: Plan?', timestamp: 1 }),
    ];
    expect(threadOfRoute('/app/thread/t%201')).toBe('t 1');
    expect(threadOfRoute('/app/settings')).toBeNull();
    expect(threadSubjectOf(list, 't 1')).toBe('Plan');
    expect(threadSubjectOf(list, 'a')).toBeNull();
  });
});

describe('sender name', () => {
  it.each([
    ['"Ann Lee" <ann@x.io>', 'Ann Lee'],
    ["'Bo' <bo@x.io>", 'Bo'],
    ['<only@x.io>', 'only@x.io'],
    ['plain@x.io', 'plain@x.io'],
  ])('%s', (from, expected) => expect(senderName(from)).toBe(expected));
});

describe('priority score', () => {
  const now = 100 * 3_600_000;
  const list = [
    inboxMessage({ id: 'a', from: 'Ann <ann@x.io>', subject: 'URGENT: numbers', isStarred: true, securityTier: 'green', timestamp: now - 3_600_000 }),
    inboxMessage({ id: 'b', from: 'Ann <ann@x.io>', isRead: true, timestamp: now - 30 * 3_600_000 }),
    inboxMessage({ id: 'c', from: 'Bo <bo@x.io>', isRead: true, timestamp: now - 30 * 3_600_000 }),
  ];
  const context = priorityContext(list, now, 'me@x.io', 'Dana Smith');
  it('an unread, starred, green, urgent mail of the most frequent sender from an hour ago scores 1', () => {
    expect(priorityScore(list[0]!, context)).toBe(1);
  });
  it('a read day-old mail of a rare sender scores only its sender share', () => {
    expect(priorityScore(list[2]!, context)).toBeCloseTo(0.1);
  });
  it('a question to me that names me adds 0.1 and 0.05', () => {
    const m = inboxMessage({ id: 'q', from: 'Bo <bo@x.io>', isRead: true, timestamp: 0 });
    const asked = { ...m, raw: { ...(m.raw as object), to: ['Me <ME@x.io>'], body: 'Dana, can you check?' } as typeof m.raw };
    expect(priorityScore(asked, context) - priorityScore(m, context)).toBeCloseTo(0.15);
  });
});

describe('backfill banner text', () => {
  it.each<[string, Parameters<typeof backfillText>[0], string]>([
    ['complete', { fetched: 12_345, estimatedTotal: 0, complete: true }, 'Sync complete — 12,345 messages'],
    ['with estimate', { fetched: 250, estimatedTotal: 1_000, complete: false }, 'Syncing mailbox... 250 of ~1,000 messages (25%)'],
    ['past the estimate stays at 100 %', { fetched: 1_200, estimatedTotal: 1_000, complete: false }, 'Syncing mailbox... 1,200 of ~1,000 messages (100%)'],
    ['no estimate', { fetched: 7, estimatedTotal: 0, complete: false }, 'Syncing mailbox... 7 messages'],
  ])('%s', (_n, view, expected) => expect(backfillText(view)).toBe(expected));

  it('starts from the first backfilling account with a count', () => {
    expect(backfillStart([{ phase: 'incremental', fetched: 9 }, { phase: 'backfilling' }, { phase: 'backfilling', fetched: 40, estimatedTotal: 400 }])).toEqual({ fetched: 40, estimatedTotal: 400, complete: false });
    expect(backfillStart({ phase: 'backfilling' })).toBeNull();
  });
});
