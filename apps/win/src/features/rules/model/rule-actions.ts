import type { InboxMessage, InboxStore } from '../../../stores/inbox-store';
import type { Action } from './rule';

type Actions = Pick<InboxStore, 'applyLabel' | 'archiveMessage' | 'toggleStar' | 'markAsRead' | 'markAsSpam' | 'deleteMessage' | 'unmarkAsSpam'>;

/** Runs a rule's actions on one item, in the rule's order. Starring never un-stars; unknown actions do nothing. */
export function runActions(actions: readonly Action[], item: InboxMessage, store: Actions): void {
  for (const action of actions) {
    switch (action.type) {
      case 'label':
        if (action.labelId) store.applyLabel(item.id, action.labelId);
        break;
      case 'archive':
        store.archiveMessage(item.id);
        break;
      case 'star':
        if (!item.isStarred) store.toggleStar(item.id);
        break;
      case 'markRead':
        store.markAsRead(item.id);
        break;
      case 'markSpam':
        store.markAsSpam(item.id);
        break;
      case 'delete':
        store.deleteMessage(item.id);
        break;
      case 'neverSpam':
        if (item.isSpam) store.unmarkAsSpam(item.id);
        break;
    }
  }
}
