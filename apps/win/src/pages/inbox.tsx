import { useCallback, useMemo } from 'react';
import { useNavigate } from 'react-router';
import { NotAvailable } from '../components/not-available';
import { useShellEvents } from '../lib/shell-events';
import { useShortcutActions, type ShortcutActions } from '../app/shortcuts';
import { useInboxStore, type InboxMessage } from '../stores/inbox-store';
import { performWithUndo } from '../stores/undo';

/** The inbox index: the message list is not built yet, but the shell's events and the inbox keys are live. */
export default function InboxPage() {
  const navigate = useNavigate();
  const onNewMessages = useCallback((messages: InboxMessage[]) => useInboxStore.getState().addMessages(messages), []);
  const onCompose = useCallback(() => useInboxStore.getState().setComposeOpen(true), []);
  const onRefresh = useCallback(() => undefined, []);
  const onNavigate = useCallback((path: string) => void navigate(path), [navigate]);
  useShellEvents({ onNewMessages, onCompose, onRefresh, onNavigate });

  const actions = useMemo<ShortcutActions>(
    () => ({
      compose: onCompose,
      openSearch: () => void navigate('/app/search'),
      archive: (id) => {
        const inbox = useInboxStore.getState();
        inbox.archiveMessage(id);
        performWithUndo('Message archived', () => undefined, () => useInboxStore.getState().unarchiveMessage(id));
      },
      remove: (id) => {
        useInboxStore.getState().deleteMessage(id);
        performWithUndo('Message deleted', () => undefined, () =>
          useInboxStore.getState().applyFlagOverrides({ [id]: { isDeleted: false } }),
        );
      },
    }),
    [navigate, onCompose],
  );
  useShortcutActions(actions);

  return <NotAvailable title="Inbox" />;
}
