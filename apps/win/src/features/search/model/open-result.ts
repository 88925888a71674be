import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';

/**
 * Where a result opens: its conversation. A hit the inbox store does not hold (an older message found only
 * in the encrypted store) joins the store first, so the conversation view shows the message itself.
 */
export function openResultPath(item: InboxMessage): string {
  const store = useInboxStore.getState();
  if (!store.messages.some((m) => m.id === item.id)) store.addMessages([item]);
  return `/app/thread/${encodeURIComponent(item.threadId || item.id)}`;
}
