import { useEffect } from 'react';
import { useLocation } from 'react-router';
import { useInboxStore } from '../../../stores/inbox-store';
import { documentTitle, unreadCount } from '../model/document-title';

/** Keeps the window title in step with compose, the open message, the page and the unread count. */
export function useDocumentTitle(): void {
  const { pathname } = useLocation();
  const composeOpen = useInboxStore((s) => s.isComposeOpen);
  const selectedSubject = useInboxStore((s) => (s.selectedId === null ? null : (s.messages.find((m) => m.id === s.selectedId)?.subject ?? null)));
  const unread = useInboxStore((s) => unreadCount(s.messages));
  useEffect(() => {
    document.title = documentTitle({ composeOpen, selectedSubject, pathname, unreadCount: unread });
  }, [composeOpen, selectedSubject, pathname, unread]);
}
