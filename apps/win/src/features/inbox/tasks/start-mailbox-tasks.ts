import { isDesktopShell } from '../../../lib/bridge';
import { useInboxStore } from '../../../stores/inbox-store';
import { useToastStore } from '../../../stores/toast-store';
import { useDeferredStore } from '../../mail';
import { startDeliveryNotice } from './delivery-notice';
import type { MailboxPort } from '../api/mailbox-port';
import { mailboxPort } from '../api/provider-port';
import { startGmailFlagMirroring } from './flag-mirroring';
import { startNewMailNotifications } from './new-mail-notifications';
import { startScheduledSendTask } from './scheduled-send-task';
import { startShareRemoval } from './share-removal';
import { startSnoozeChecker } from './snooze-checker';
import type { Stop } from './types';

/** Flag mirroring, share removal and new-mail notifications, in the start-up order of the background tasks. */
export function startMailboxTasks(port: MailboxPort = mailboxPort): Stop {
  const stops = [
    startGmailFlagMirroring(useInboxStore, port),
    startShareRemoval(useInboxStore, port),
    startNewMailNotifications({
      store: useInboxStore,
      Notification: typeof Notification === 'undefined' ? undefined : Notification,
      hasFocus: () => document.hasFocus(),
      // A hidden desktop window: the native poller shows its own notice for the same mail.
      announcedNatively: () => isDesktopShell() && document.visibilityState === 'hidden',
    }),
  ];
  return () => stops.forEach((stop) => stop());
}

/** The snooze checker starts later than the other mailbox tasks in the start-up order. */
export const startSnoozeTask = (): Stop => startSnoozeChecker(useInboxStore);

/** The scheduled sender, last in the start-up order. */
export const startScheduledSending = (port: MailboxPort = mailboxPort): Stop => startScheduledSendTask(port);

/** The delivery toast of held messages whose recipient joined. */
export const startDeliveryToast = (): Stop =>
  startDeliveryNotice(useDeferredStore, (message) => void useToastStore.getState().addToast('success', message));
