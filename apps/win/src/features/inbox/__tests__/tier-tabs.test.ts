import { describe, expect, it } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import { filterAndSort, type TierTabId } from '../model/list-pipeline';
import { tabCounts } from '../model/tier-tabs';

const NOW = 10_000_000;
const mailbox = [
  inboxMessage({ id: 'plain' }),
  inboxMessage({ id: 'blue', type: 'secure', securityTier: 'blue' }),
  inboxMessage({ id: 'green', type: 'secure', securityTier: 'green', isRead: true }),
  // One's own sent secure copy lives in Sent; a snoozed one is away until its time.
  inboxMessage({ id: 'own-sent', type: 'secure', securityTier: 'blue', isSent: true, isRead: true }),
  inboxMessage({ id: 'snoozed', type: 'secure', securityTier: 'green', snoozedUntil: NOW + 1 }),
  inboxMessage({ id: 'archived', type: 'secure', securityTier: 'blue', isArchived: true }),
  inboxMessage({ id: 'deleted', type: 'secure', securityTier: 'blue', isDeleted: true }),
];

describe('tier tab counts', () => {
  it.each<[TierTabId, { total: number; unread: number }]>([
    ['green', { total: 1, unread: 0 }],
    ['blue', { total: 2, unread: 1 }],
    ['gray', { total: 3, unread: 2 }],
  ])('the %s tab counts what its list shows', (id, counts) => {
    const listed = filterAndSort(mailbox, { folder: 'inbox', labelId: null, tab: { kind: 'tier', id }, priorityOnly: false, priorityScores: {}, sortField: 'date', sortDirection: 'desc', now: NOW });
    expect(tabCounts(mailbox, id, NOW)).toEqual(counts);
    expect(listed).toHaveLength(counts.total);
  });
});
