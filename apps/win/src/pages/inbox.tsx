import { useCallback, useMemo } from 'react';
import { useNavigate } from 'react-router';
import { NotAvailable } from '../components/not-available';
import { useShortcutActions, type ShortcutActions } from '../app/shortcuts';
import { useInboxStore } from '../stores/inbox-store';
import { performWithUndo } from '../stores/undo';

/** The inbox index: the message list is not built yet, but the inbox keys are live. */
export default function InboxPage() {
  const navigate = useNavigate();
  const onCompose = useCallback(() => useInboxStore.getState().setComposeOpen(true), []);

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
