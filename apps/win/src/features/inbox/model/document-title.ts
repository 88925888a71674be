import type { InboxMessage } from '../../../stores/inbox-store';

const ROUTE_TITLES: Array<[string, string]> = [
  ['settings', 'Settings'],
  ['about', 'About'],
  ['search', 'Search'],
  ['starred', 'Starred'],
  ['drafts', 'Drafts'],
  ['sent', 'Sent'],
  ['archive', 'Archive'],
  ['spam', 'Spam'],
  ['security', 'Security'],
];

const MAX_SUBJECT = 60;

export type TitleInput = {
  composeOpen: boolean;
  /** Subject of the selected message, or null when none is selected. */
  selectedSubject: string | null;
  pathname: string;
  unreadCount: number;
};

/** The window title for the current view, in order: compose, selected message, named page, unread count. */
export function documentTitle({ composeOpen, selectedSubject, pathname, unreadCount }: TitleInput): string {
  if (composeOpen) return 'New Message - Dorv';
  if (selectedSubject !== null) {
    const subject = selectedSubject || 'No subject';
    const shown = subject.length > MAX_SUBJECT ? `${subject.slice(0, 57)}...` : subject;
    return `${shown} - Dorv`;
  }
  const path = pathname.replace(/\/+$/, '');
  for (const [ending, page] of ROUTE_TITLES) if (path.endsWith(`/${ending}`)) return `${page} - Dorv`;
  return unreadCount > 0 ? `Dorv (${unreadCount} unread)` : 'Dorv';
}

/** Messages that count as unread in the title and the tabs: unread and in no archive, spam, drafts or bin. */
export const isCountedUnread = (m: InboxMessage): boolean =>
  !m.isRead && !m.isArchived && !m.isSpam && !m.isDraft && !m.isDeleted;

export const unreadCount = (messages: readonly InboxMessage[]): number => messages.filter(isCountedUnread).length;
