import type { InboxMessage, Provider } from '../../../stores/inbox-store';
import { INBOX_RESTORE_RUNS, isRestoring, restoreRunsDone } from '../../../stores/restore-runs';
import { owningAccount, type MailboxPort } from '../api/mailbox-port';
import type { InboxStoreApi, Stop } from './types';

const PROVIDERS: readonly string[] = ['gmail', 'outlook', 'yahoo'];

const deletedIds = (messages: readonly InboxMessage[]) => new Set(messages.filter((m) => m.isDeleted).map((m) => m.id));

/**
 * When the user deletes a rebuilt secure message, its shares are moved to the bin in the mailboxes that
 * received them, each through the account that holds it. Deletions put back by a restore run are not the
 * user's and trash nothing.
 */
export function startShareRemoval(store: InboxStoreApi, port: MailboxPort): Stop {
  let known = deletedIds(store.getState().messages);
  const trash = async (origin: { provider: string; messageId: string; accountEmail?: string }) => {
    if (!PROVIDERS.includes(origin.provider)) return;
    const provider = origin.provider as Provider;
    const account = owningAccount(port.accounts(), provider, origin.accountEmail);
    if (!account) return;
    const fresh = await port.ensureFresh(account);
    if (!fresh.ok) return;
    await port.trashMessage(provider, { email: fresh.value.email, accessToken: fresh.value.accessToken }, origin.messageId);
  };
  return store.subscribe((state, prev) => {
    if (state.messages === prev.messages) return;
    const now = deletedIds(state.messages);
    if (!isRestoring() && restoreRunsDone(INBOX_RESTORE_RUNS)) {
      for (const m of state.messages) {
        if (m.type !== 'secure' || !m.isDeleted || known.has(m.id)) continue;
        for (const origin of m.shareOrigins ?? []) void trash(origin).catch(() => undefined);
      }
    }
    known = now;
  });
}
