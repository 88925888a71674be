import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import { relativeTime } from '../../../lib/relative-time';
import { senderName } from '../../../lib/sender-name';
import { documentTitle, unreadCount } from '../model/document-title';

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
    ['snoozed is not named', { pathname: '/app/snoozed', unreadCount: 2 }, 'Dorv (2 unread)'],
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
});

describe('sender name', () => {
  it.each([
    ['"Ann Lee" <ann@x.io>', 'Ann Lee'],
    ["'Bo' <bo@x.io>", 'Bo'],
    ['<only@x.io>', 'only@x.io'],
    ['plain@x.io', 'plain@x.io'],
  ])('%s', (from, expected) => expect(senderName(from)).toBe(expected));
});
