import type { InboxMessage } from '../../../stores/inbox-store';
import type { InboxStoreApi, Stop } from './types';

/** The parts of the browser's Notification interface this task uses. */
export type NotificationApi = {
  readonly permission: NotificationPermission;
  requestPermission(): Promise<NotificationPermission>;
  new (title: string, options?: NotificationOptions): unknown;
};

export type NotificationDeps = {
  store: InboxStoreApi;
  /** Absent where the browser offers no notifications. */
  Notification: NotificationApi | undefined;
  hasFocus(): boolean;
  /**
   * In the desktop window, true while the window is hidden: the native poller announces new mail itself
   * then, and a second notice from the page would double it.
   */
  announcedNatively(): boolean;
};

const MAX_LINES = 3;

/** Title and body of the notice for `grew` new messages, from the newest unread ones; null when none is unread. */
export function newMailNotice(messages: readonly InboxMessage[], grew: number): { title: string; body: string } | null {
  const unread = messages.filter((m) => !m.isRead).slice(0, MAX_LINES);
  if (unread.length === 0) return null;
  return {
    title: grew === 1 ? 'New message' : `${grew} new messages`,
    body: unread.map((m) => `${m.from}: ${m.subject}`).join('\n'),
  };
}

/**
 * Desktop notifications for new mail while the page is in the background: asks for permission once when
 * undecided, then on every growth of the inbox list shows one notice (tag "dorv-inbox", replacing the last).
 */
export function startNewMailNotifications({ store, Notification, hasFocus, announcedNatively }: NotificationDeps): Stop {
  if (!Notification) return () => undefined;
  let permission: NotificationPermission = Notification.permission;
  if (permission === 'default') {
    Notification.requestPermission().then(
      (answer) => (permission = answer),
      () => undefined,
    );
  }
  let lastLength = store.getState().messages.length;
  return store.subscribe((state, prev) => {
    if (state.messages === prev.messages) return;
    const previous = lastLength;
    lastLength = state.messages.length;
    const grew = state.messages.length - previous;
    if (previous === 0 || grew <= 0 || permission !== 'granted' || hasFocus() || announcedNatively()) return;
    const notice = newMailNotice(state.messages, grew);
    if (!notice) return;
    try {
      new Notification(notice.title, { body: notice.body, tag: 'dorv-inbox' });
    } catch {
      // A notice that cannot be shown changes nothing in the page.
    }
  });
}
