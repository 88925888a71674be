import { useEffect } from 'react';
import { useLocation } from 'react-router';
import { useInboxStore } from '../../../stores/inbox-store';
import { documentTitle, showsMessagePane, threadOfRoute, threadSubjectOf, unreadCount } from '../model/document-title';

/**
 * Keeps the window title in step with compose, the open message or thread, the page and the unread count;
 * the frame's pages only, so leaving the frame (signing out) puts back the plain "Dorv".
 */
export function useDocumentTitle(): void {
  const { pathname } = useLocation();
  const composeOpen = useInboxStore((s) => s.isComposeOpen);
  const selectedSubject = useInboxStore((s) =>
    s.selectedId === null || !s.showMessagePane ? null : (s.messages.find((m) => m.id === s.selectedId)?.subject ?? null),
  );
  const threadId = threadOfRoute(pathname);
  const threadSubject = useInboxStore((s) => (threadId === null ? null : threadSubjectOf(s.messages, threadId)));
  const unread = useInboxStore((s) => (showsMessagePane(pathname) ? unreadCount(s.messages) : 0));
  useEffect(() => {
    document.title = documentTitle({ composeOpen, selectedSubject, pathname, unreadCount: unread, threadSubject });
  }, [composeOpen, selectedSubject, pathname, unread, threadSubject]);
  useEffect(
    () => () => {
      document.title = 'Dorv';
    },
    [],
  );
}
