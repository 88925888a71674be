import { useEffect } from 'react';
import { queryClient } from '../../lib/query-client';
import { mergedActions } from '../../lib/shortcut-actions';
import { useInboxStore } from '../../stores/inbox-store';
import { performWithUndo } from '../../stores/undo';
import { T } from './texts';

const inbox = () => useInboxStore.getState();

/** Archives at once; the toast's "Undo" brings the message back. */
export function archiveWithUndo(id: string): void {
  inbox().archiveMessage(id);
  performWithUndo(T.messageArchived, () => undefined, () => inbox().unarchiveMessage(id));
}

/** Deletes at once; the toast's "Undo" clears the deleted flag again. */
export function deleteWithUndo(id: string): void {
  inbox().deleteMessage(id);
  performWithUndo(T.messageDeleted, () => undefined, () => inbox().applyFlagOverrides({ [id]: { isDeleted: false } }));
}

/** Selecting a message opens it and marks it read. */
export function openMessage(id: string): void {
  inbox().selectMessage(id);
  inbox().markAsRead(id);
}

/** Runs the inbox load again (the loader's query). */
export const refreshInbox = (): void => void queryClient.invalidateQueries({ queryKey: ['inbox'] });

/** The action that opens the message `step` rows away in the list on screen, if there is one. */
export function moveBy(step: 1 | -1): (() => void) | undefined {
  const { selectedId, messages } = inbox();
  const order = mergedActions().listOrder?.() ?? messages;
  const at = order.findIndex((m) => m.id === selectedId);
  const next = at < 0 ? undefined : order[at + step];
  return next ? () => openMessage(next.id) : undefined;
}

/** A list page entered from elsewhere starts on its list, not on a message opened in another view. */
export function useClosePaneOnEntry(key = ''): void {
  useEffect(() => inbox().setShowMessagePane(false), [key]);
}
