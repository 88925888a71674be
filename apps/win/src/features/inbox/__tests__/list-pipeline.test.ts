import { describe, expect, it } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import { mergeMessages, type InboxMessage } from '../../../stores/inbox-store';
import { buildRows, filterAndSort, searchRows, type ListQuery, type ListRow } from '../model/list-pipeline';

const NOW = 10_000_000;
const query = (over: Partial<ListQuery> = {}): ListQuery => ({
  folder: 'inbox',
  labelId: null,
  tab: null,
  priorityOnly: false,
  priorityScores: {},
  sortField: 'date',
  sortDirection: 'desc',
  now: NOW,
  ...over,
});
const ids = (list: readonly InboxMessage[]) => list.map((m) => m.id);

const mailbox: InboxMessage[] = [
  inboxMessage({ id: 'plain', timestamp: 9 }),
  inboxMessage({ id: 'star', timestamp: 8, isStarred: true }),
  inboxMessage({ id: 'star-archived', timestamp: 7, isStarred: true, isArchived: true }),
  inboxMessage({ id: 'spam', timestamp: 6, isSpam: true }),
  inboxMessage({ id: 'draft', timestamp: 5, isDraft: true }),
  inboxMessage({ id: 'sent', timestamp: 4, isSent: true }),
  inboxMessage({ id: 'snoozed', timestamp: 3, snoozedUntil: NOW + 1 }),
  inboxMessage({ id: 'snooze-over', timestamp: 2, snoozedUntil: NOW }),
  inboxMessage({ id: 'deleted', timestamp: 1, isDeleted: true, isStarred: true }),
  inboxMessage({ id: 'blue', timestamp: 11, type: 'secure', securityTier: 'blue', labelIds: ['lbl-a'] }),
  inboxMessage({ id: 'green', timestamp: 10, type: 'secure', securityTier: 'green' }),
  inboxMessage({ id: 'sent-secure', timestamp: 12, type: 'secure', securityTier: 'blue', isSent: true, isRead: true }),
];

describe('list filtering', () => {
  it.each<[string, Partial<ListQuery>, string[]]>([
    ['inbox: no archive, spam, draft, pending snooze or secure sent copy', {}, ['blue', 'green', 'plain', 'star', 'sent', 'snooze-over']],
    ['starred leaves out archived and deleted', { folder: 'starred' }, ['star']],
    ['archive', { folder: 'archive' }, ['star-archived']],
    ['spam', { folder: 'spam' }, ['spam']],
    ['snoozed: only until a later time', { folder: 'snoozed' }, ['snoozed']],
    ['drafts', { folder: 'drafts' }, ['draft']],
    ['sent holds the secure sent copy too', { folder: 'sent' }, ['sent-secure', 'sent']],
    ['label filter', { labelId: 'lbl-a' }, ['blue']],
    ['green tier tab', { tab: { kind: 'tier', id: 'green' } }, ['green']],
    ['blue tier tab holds blue and green', { tab: { kind: 'tier', id: 'blue' } }, ['blue', 'green']],
    ['gray tab holds everything', { tab: { kind: 'tier', id: 'gray' } }, ['blue', 'green', 'plain', 'star', 'sent', 'snooze-over']],
    ['secured folder tab puts green first', { tab: { kind: 'folder', id: 'secured' } }, ['green', 'blue']],
    ['priority only: 0.7 or more', { priorityOnly: true, priorityScores: { plain: 0.7, star: 0.69 } }, ['plain']],
    ['date ascending', { sortDirection: 'asc' }, ['snooze-over', 'sent', 'star', 'plain', 'green', 'blue']],
    ['secure messages first keeps each group in the chosen order', { secureFirst: true, sortDirection: 'asc' }, ['green', 'blue', 'snooze-over', 'sent', 'star', 'plain']],
  ])('%s', (_name, over, expected) => {
    expect(ids(filterAndSort(mailbox, query(over)))).toEqual(expected);
  });

  it('secure messages first lifts only messages with a tier: a share mail not rebuilt or an unverified rebuild keeps its place', () => {
    const list = [
      inboxMessage({ id: 'plain-new', timestamp: 5 }),
      inboxMessage({ id: 'share', timestamp: 4, type: 'secure', securityTier: null }),
      inboxMessage({ id: 'unverified', timestamp: 3, type: 'secure', securityTier: null, verified: false }),
      inboxMessage({ id: 'blue', timestamp: 2, type: 'secure', securityTier: 'blue' }),
      inboxMessage({ id: 'plain-old', timestamp: 1 }),
    ];
    expect(ids(filterAndSort(list, query({ secureFirst: true })))).toEqual(['blue', 'plain-new', 'share', 'unverified', 'plain-old']);
  });

  it('sorts by sender and subject with the locale, either way', () => {
    const list = [
      inboxMessage({ id: '1', from: 'émile@x', subject: 'b' }),
      inboxMessage({ id: '2', from: 'Zoe@x', subject: 'A' }),
      inboxMessage({ id: '3', from: 'adam@x', subject: 'c' }),
    ];
    expect(ids(filterAndSort(list, query({ sortField: 'sender', sortDirection: 'asc' })))).toEqual(['3', '1', '2']);
    expect(ids(filterAndSort(list, query({ sortField: 'subject', sortDirection: 'desc' })))).toEqual(['3', '1', '2']);
  });
});

const kinds = (rows: ListRow[]) => rows.map((r) => (r.kind === 'message' ? r.message.id : r.kind === 'show-more' ? `more:${r.total}` : r.kind));

describe('rows', () => {
  const rowsOf = (messages: InboxMessage[], over: Partial<Parameters<typeof buildRows>[0]> = {}) =>
    buildRows({
      sorted: filterAndSort(messages, query()),
      all: messages,
      visibleCount: 50,
      readRowsShown: 10,
      tab: null,
      isFetchingMore: false,
      ...over,
    });

  it('unread first, then the divider and the read rows; sorting keeps unread above the divider', () => {
    const list = [
      inboxMessage({ id: 'r1', timestamp: 5, isRead: true, from: 'a@x' }),
      inboxMessage({ id: 'u1', timestamp: 4, from: 'c@x' }),
      inboxMessage({ id: 'r2', timestamp: 3, isRead: true, from: 'b@x' }),
      inboxMessage({ id: 'u2', timestamp: 2, from: 'b@x' }),
    ];
    expect(kinds(rowsOf(list))).toEqual(['u1', 'u2', 'divider', 'r1', 'r2']);
    const bySender = buildRows({
      sorted: filterAndSort(list, query({ sortField: 'sender', sortDirection: 'asc' })),
      all: list,
      visibleCount: 50,
      readRowsShown: 10,
      tab: null,
      isFetchingMore: false,
    });
    expect(kinds(bySender)).toEqual(['u2', 'u1', 'divider', 'r1', 'r2']);
  });

  it('shows 10 read rows, then "show more" with the total; the window limits the items', () => {
    const list = Array.from({ length: 30 }, (_, i) => inboxMessage({ id: `m${i}`, timestamp: 100 - i, isRead: i > 0 }));
    const rows = rowsOf(list, { visibleCount: 25 });
    expect(kinds(rows)).toEqual(['m0', 'divider', ...Array.from({ length: 10 }, (_, i) => `m${i + 1}`), 'more:24']);
    expect(kinds(rowsOf(list, { visibleCount: 25, readRowsShown: 30, isFetchingMore: true })).slice(-2)).toEqual(['m24', 'loading']);
  });

  it('one row per thread, by its newest message; a deleted newest message hands the thread to the next', () => {
    const list = [
      inboxMessage({ id: 'a2', threadId: 't', timestamp: 9, isDeleted: true }),
      inboxMessage({ id: 'a1', threadId: 't', timestamp: 8 }),
      inboxMessage({ id: 'a0', threadId: 't', timestamp: 7, isRead: true }),
      inboxMessage({ id: 'solo', timestamp: 6 }),
    ];
    const rows = rowsOf(list);
    expect(kinds(rows)).toEqual(['a1', 'solo']);
    const first = rows[0]!;
    expect(first.kind === 'message' && first.thread.messageCount).toBe(2);
  });

  it('a thread whose newest message is regular has no tier even with a green message in it', () => {
    const list = [
      inboxMessage({ id: 'new', threadId: 't', timestamp: 9 }),
      inboxMessage({ id: 'old', threadId: 't', timestamp: 8, type: 'secure', securityTier: 'green' }),
    ];
    const row = rowsOf(list)[0]!;
    expect(row.kind === 'message' && row.thread.securityTier).toBeNull();
  });

  it('an empty blue or green tab says so; an empty gray tab has no rows', () => {
    expect(kinds(rowsOf([], { tab: { kind: 'tier', id: 'blue' } }))).toEqual(['empty-secure']);
    expect(kinds(rowsOf([], { tab: { kind: 'tier', id: 'gray' } }))).toEqual([]);
  });
});

describe('the merge into an empty store and the rows of its index', () => {
  // The general merge, seen through a store that holds one message older than all the others.
  const generalMerge = (incoming: InboxMessage[], readIds: ReadonlySet<string>) =>
    mergeMessages([inboxMessage({ id: 'held', timestamp: -1 })], incoming, readIds).filter((m) => m.id !== 'held');
  const m = inboxMessage;
  const cases: Array<[string, InboxMessage[], string[]]> = [
    ['newest first, one read before', [m({ id: 'a', timestamp: 9 }), m({ id: 'b', timestamp: 9, isRead: true }), m({ id: 'c', timestamp: 3 })], ['c']],
    ['out of order, equal times', [m({ id: 'a', timestamp: 2 }), m({ id: 'b', timestamp: 5 }), m({ id: 'c', timestamp: 2 }), m({ id: 'd', timestamp: 5 })], []],
    ['an id twice', [m({ id: 'a', timestamp: 4, isStarred: true }), m({ id: 'b', timestamp: 5 }), m({ id: 'a', timestamp: 6, snippet: 'again' })], ['a']],
    [
      'threads, a deleted newest, a message alone whose id names a thread',
      [
        m({ id: 't1', threadId: 't', timestamp: 9, isDeleted: true }),
        m({ id: 't2', threadId: 't', timestamp: 8 }),
        m({ id: 'solo', timestamp: 8 }),
        m({ id: 't3', threadId: 't', timestamp: 8, isRead: true }),
        m({ id: 't', timestamp: 8 }),
        m({ id: 'u1', threadId: 'u', timestamp: 1 }),
        m({ id: 'u2', threadId: 'u', timestamp: 7 }),
      ],
      [],
    ],
  ];
  it.each(cases)('%s: the same list, and the same rows as a walk of every message', (_, incoming, read) => {
    const merged = mergeMessages([], incoming, new Set(read));
    expect(merged).toEqual(generalMerge(incoming, new Set(read)));
    for (const visibleCount of [1, 3, 50]) {
      const input = { sorted: filterAndSort(merged, query()), visibleCount, readRowsShown: 10, tab: null, isFetchingMore: false };
      expect(buildRows({ ...input, all: merged })).toEqual(buildRows({ ...input, all: [...merged] }));
    }
    // A list found in date order is kept as it stands: the same as the sort's.
    for (const [sign, sortDirection] of [[1, 'asc'], [-1, 'desc']] as const) {
      const shown = merged.filter((x) => !x.isDeleted);
      for (const list of [shown, [...shown].reverse()]) {
        expect(ids(filterAndSort(list, query({ sortDirection })))).toEqual(ids([...list].sort((a, b) => sign * (a.timestamp - b.timestamp))));
      }
    }
  });
});

describe('search mode rows', () => {
  it('one row per result in the search order, deleted ones dropped, each shown as the store has it now', () => {
    const store = [inboxMessage({ id: 'a', threadId: 't', isStarred: true }), inboxMessage({ id: 'b', threadId: 't', isDeleted: true })];
    const results = [inboxMessage({ id: 'c' }), inboxMessage({ id: 'b', threadId: 't' }), inboxMessage({ id: 'a', threadId: 't' }), inboxMessage({ id: 'gone', isDeleted: true })];
    const rows = searchRows(results, store);
    expect(rows.map((r) => r.key)).toEqual(['c', 'a']);
    const a = rows[1] as Extract<ListRow, { kind: 'message' }>;
    expect(a.message.isStarred).toBe(true);
    expect(a.thread.messageCount).toBe(1);
  });
});
