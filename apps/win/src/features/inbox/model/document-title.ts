import type { InboxMessage } from '../../../stores/inbox-store';
import { FOLDERS } from './list-pipeline';
import { threadKey } from './threads';

/** The pages under /app that are named in the title, by their route. */
const ROUTE_TITLES: Readonly<Record<string, string>> = {
  settings: 'Settings',
  about: 'About',
  search: 'Search',
  starred: 'Starred',
  snoozed: 'Snoozed',
  drafts: 'Drafts',
  sent: 'Sent',
  archive: 'Archive',
  spam: 'Spam',
  security: 'Security',
  contacts: 'Contacts',
  pending: 'Pending',
  deferred: 'Deferred Delivery',
  filters: 'Filters',
};

const MAX_SUBJECT = 60;

export type TitleInput = {
  composeOpen: boolean;
  /** Subject of the message the pane shows, or null when it shows none. */
  selectedSubject: string | null;
  pathname: string;
  unreadCount: number;
  /** Subject of the thread a thread page shows, or null when none is found. */
  threadSubject?: string | null;
};

/** The route's name below /app ("" for the inbox), or null outside the application frame. */
function appRoute(pathname: string): string[] | null {
  const parts = pathname.split('/').filter((p) => p !== '');
  return parts[0] === 'app' ? parts.slice(1) : null;
}

/** Whether the route shows the message pane: the inbox and the folder pages. */
export const showsMessagePane = (pathname: string): boolean => {
  const route = appRoute(pathname);
  return route !== null && (route.length === 0 || (route.length === 1 && (FOLDERS as readonly string[]).includes(route[0]!)));
};

/** The thread id of a thread page's route, else null. */
export const threadOfRoute = (pathname: string): string | null => {
  const route = appRoute(pathname);
  return route !== null && route[0] === 'thread' && route.length === 2 ? decodeURIComponent(route[1]!) : null;
};

const subjectTitle = (subject: string) => {
  const text = subject || 'No subject';
  return `${text.length > MAX_SUBJECT ? `${text.slice(0, 57)}...` : text} - Dorv`;
};

/**
 * The window title for the current view, in order: compose; the message the pane shows (inbox and folder
 * pages only: a selection left behind on another page is not what the window shows); a thread page's
 * subject; a named page; on the inbox the unread count. Outside the application frame simply "Dorv".
 */
export function documentTitle({ composeOpen, selectedSubject, pathname, unreadCount, threadSubject = null }: TitleInput): string {
  const route = appRoute(pathname);
  if (route === null) return 'Dorv';
  if (composeOpen) return 'New Message - Dorv';
  if (selectedSubject !== null && showsMessagePane(pathname)) return subjectTitle(selectedSubject);
  if (route[0] === 'thread') return threadSubject === null ? 'Conversation - Dorv' : subjectTitle(threadSubject);
  const page = route.length === 1 ? ROUTE_TITLES[route[0]!] : undefined;
  if (page !== undefined) return `${page} - Dorv`;
  return unreadCount > 0 ? `Dorv (${unreadCount} unread)` : 'Dorv';
}

/** The subject of a thread's newest message, or null when the store holds none of it. */
export function threadSubjectOf(messages: readonly InboxMessage[], threadId: string): string | null {
  let newest: InboxMessage | null = null;
  for (const m of messages) if (!m.isDeleted && threadKey(m) === threadId && (newest === null || m.timestamp > newest.timestamp)) newest = m;
  return newest?.subject ?? null;
}

/** Messages that count as unread in the title and the tabs: unread and in no archive, spam, drafts or bin. */
export const isCountedUnread = (m: InboxMessage): boolean =>
  !m.isRead && !m.isArchived && !m.isSpam && !m.isDraft && !m.isDeleted;

export const unreadCount = (messages: readonly InboxMessage[]): number => messages.filter(isCountedUnread).length;
