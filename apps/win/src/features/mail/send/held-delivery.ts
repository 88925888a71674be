import { useContactsStore, type Contact } from '../../contacts';
import { sendWithRetry } from '../../../lib/providers';
import { err, ok, type Result } from '../../../lib/result';
import { createBlobDatabase } from '../../../lib/storage/blob-databases';
import { debounce } from '../../../lib/storage/persistence';
import { useInboxStore } from '../../../stores/inbox-store';
import type { MailDeps } from '../deps';
import { useDeferredStore } from '../stores/deferred-store';
import { DeferredShareManager, type HeldChannel, type StoredHeldShare } from './held-shares';
import { pendingInviteBody } from './invite-mail';
import { buildChannels, MAX_HINTED_SENDERS } from './share-sender';
import { TEXTS } from './secure-send';

/** Held shares carry their tag key: they live only in this encrypted page database. */
export const HELD_SHARES_DATABASE = {
  dbName: 'dorv-held-shares',
  store: 'held',
  blobKey: 'all-held',
  keyRecord: 'held-device-key',
  saltRecord: 'held-salt',
  noun: 'held share',
  data: 'held shares',
};

/**
 * Sends a message's held shares once its recipient is a contact with two or more addresses. The shares go
 * to the recipient's addresses other than the one the first share reached, when there are such.
 */
export async function deliverHeld(uuid: string, manager: DeferredShareManager, contact: Contact, deps: MailDeps): Promise<Result<number>> {
  const held = manager.get(uuid)?.[0];
  if (!held) return err('INVALID_STATE', `No pending shares for UUID ${uuid}`);
  const others = contact.channels.filter((c) => c.email.toLowerCase() !== held.recipientEmail.toLowerCase());
  const channels = await buildChannels({ channels: others.length > 0 ? others : contact.channels }, deps);
  const primary = deps.primary();
  const senderName = deps.displayName() || primary?.displayName || primary?.email || 'unknown';
  const senderAddresses = [held.senderEmail, ...deps.accounts().map((a) => a.email).filter((a) => a !== held.senderEmail)].slice(0, MAX_HINTED_SENDERS);
  const roads: HeldChannel[] = channels.map((c) => ({
    send: (share) =>
      c.client.sendShare(c.account, { to: c.recipientEmail, share, subject: held.subject, senderName, senderEmail: held.senderEmail, senderAddresses, primaryRecipientAddress: c.recipientEmail }),
  }));
  const delivered = await manager.deliverShares(uuid, roads);
  if (delivered.ok) {
    useDeferredStore.getState().updateDeferred(uuid, 'delivered');
    useInboxStore.getState().setMessages(useInboxStore.getState().messages.map((m) => (m.id === `sec-${uuid}` ? { ...m, held: false } : m)));
  }
  return delivered;
}

/** "Resend wrapper email": the invitation mail that went with the first share, sent again. */
export async function resendWrapper(uuid: string, manager: DeferredShareManager, deps: MailDeps): Promise<Result<void>> {
  const held = manager.get(uuid)?.[0];
  if (!held || held.status !== 'pending') return err('INVALID_STATE', `No pending shares for UUID ${uuid}`);
  const account = deps.primary();
  if (!account) return err('NO_ACCOUNT', 'No connected account');
  const fresh = await deps.ensureFresh(account);
  if (!fresh.ok) return err('AUTH_ERROR', 'Token refresh failed');
  const name = deps.displayName() || account.displayName || account.email;
  const sent = await sendWithRetry(
    { to: [held.recipientEmail], subject: TEXTS.heldSubject(name), body: pendingInviteBody(name, held.senderEmail, held.recipientEmail), contentType: 'text/html' },
    deps.adapters.get(fresh.value.provider),
    fresh.value,
  );
  return sent.ok ? ok(undefined) : sent;
}

/** "Cancel and delete shares": the held share data is dropped and the item marked cancelled. */
export function cancelHeld(uuid: string, manager: DeferredShareManager): Result<void> {
  const done = manager.cancel(uuid);
  if (done.ok) useDeferredStore.getState().updateDeferred(uuid, 'cancelled');
  return done;
}

/**
 * Restores the held shares, persists every change, and delivers pending ones whenever the contacts change
 * (and once at start). Returns the stop function.
 */
export function startHeldDelivery(manager: DeferredShareManager, deps: MailDeps, db = createBlobDatabase<StoredHeldShare[]>(HELD_SHARES_DATABASE)): {
  stop(): void;
  persist(): void;
} {
  let stopped = false;
  const running = new Set<string>();
  const write = debounce(() => void db.save(manager.toStored()), 1_000);
  const check = () => {
    if (stopped) return;
    const lookup = useContactsStore.getState().lookupByEmail;
    for (const uuid of manager.pendingUuids()) {
      const held = manager.get(uuid)?.[0];
      const contact = held ? lookup(held.recipientEmail) : undefined;
      if (!contact || !DeferredShareManager.isRecipientRegistered(contact) || running.has(uuid)) continue;
      running.add(uuid);
      void deliverHeld(uuid, manager, contact, deps).finally(() => running.delete(uuid));
    }
  };
  let unsubscribe = () => undefined as void;
  void db.load().then((loaded) => {
    if (stopped) return;
    if (loaded.ok && loaded.value) {
      manager.restore(loaded.value);
      const deferred = useDeferredStore.getState();
      for (const status of manager.getAllStatuses()) {
        const first = manager.get(status.uuid)?.[0];
        if (!deferred.getDeferred(status.uuid) && first) {
          deferred.addDeferred({ id: status.uuid, recipientEmail: status.recipientEmail, subject: first.subject, status: status.status, scheduledAt: status.createdAt, createdAt: status.createdAt });
        }
      }
    }
    unsubscribe = useContactsStore.subscribe(check);
    check();
  });
  return {
    stop() {
      stopped = true;
      unsubscribe();
      write.cancel();
    },
    persist: () => write.trigger(),
  };
}
