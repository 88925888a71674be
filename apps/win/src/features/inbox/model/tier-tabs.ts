import type { InboxMessage } from '../../../stores/inbox-store';
import { inFolder, inTab, type TierTabId } from './list-pipeline';

export type TierTab = {
  id: TierTabId;
  label: string;
  locked: boolean;
  hidden: boolean;
  dismissed: boolean;
  color: string;
  dimColor: string;
  requiredAddresses: number;
};

export type TabFlags = { blueTabDismissed: boolean; greenTabDismissed: boolean };

/** The three tier tabs in their order for a number of connected addresses. */
export function tierTabs(addresses: number, flags: TabFlags): TierTab[] {
  return [
    { id: 'green', label: 'Protected', locked: addresses < 3, hidden: addresses < 2, dismissed: flags.greenTabDismissed, color: '#10B981', dimColor: '#1f6b45', requiredAddresses: 3 },
    { id: 'blue', label: 'Secured', locked: addresses < 2, hidden: false, dismissed: flags.blueTabDismissed, color: '#3B82F6', dimColor: '#1e3a5f', requiredAddresses: 2 },
    { id: 'gray', label: 'All Mail', locked: false, hidden: false, dismissed: false, color: '#6B7280', dimColor: '#374151', requiredAddresses: 1 },
  ];
}

/** The tab a view opens on: green with 3 or more addresses, blue with 2, else gray. */
export const firstActiveTab = (addresses: number): TierTabId => (addresses >= 3 ? 'green' : addresses === 2 ? 'blue' : 'gray');

export const LOCKED_TAB_TOOLTIP: Record<Exclude<TierTabId, 'gray'>, string> = {
  blue: 'Connect a second email address to unlock secured messages.',
  green: 'Connect a third email address to unlock fault-tolerant messages.',
};

/**
 * Counts of a tab: the messages the inbox list shows on it (the list's own folder and tab rules), so the
 * count never names a message the list leaves out, such as one's own sent secure copy or a snoozed one.
 */
export function tabCounts(messages: readonly InboxMessage[], id: TierTabId, now: number = Date.now()): { total: number; unread: number } {
  const tab = { kind: 'tier', id } as const;
  let total = 0;
  let unread = 0;
  for (const m of messages) {
    if (m.isDeleted || !inFolder(m, 'inbox', now) || !inTab(m, tab)) continue;
    total += 1;
    if (!m.isRead) unread += 1;
  }
  return { total, unread };
}

/** Next (direction 1) or previous (-1) unlocked, shown tab for a swipe; the same tab at either end. */
export function swipeTarget(tabs: readonly TierTab[], active: TierTabId, direction: 1 | -1): TierTabId {
  const usable = tabs.filter((t) => !t.locked && !t.hidden && !t.dismissed);
  const at = usable.findIndex((t) => t.id === active);
  const next = usable[at + direction];
  return next ? next.id : active;
}
