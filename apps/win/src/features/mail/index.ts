// What other code may import from the mail feature. Everything else in this folder is private to it.
export { defaultMailDeps, INBOX_QUERY_KEY, simpleEnsureFresh, type EnsureFresh, type MailDeps } from './deps';
export { useInboxLoader } from './hooks/use-inbox-loader';
export { useSecureSend } from './hooks/use-secure-send';
export { useInvitations } from './hooks/use-invitations';
export { useUndoSend } from './hooks/use-undo-send';
export { startMailBackground } from './background';
export { heldShares } from './held';
export { cancelHeld, resendWrapper } from './send/held-delivery';
export { SecureSender, type SendOptions, type SendResult } from './send/secure-send';
export { chooseRoutes, contactMode, getMode, shareRoads, splitRecipients, thresholdFor, type SendMode } from './send/route-choice';
export { useDeliveryStore, type DeliveryRecord, type DeliveryStatus } from './stores/delivery-store';
export { useScheduledStore, parseLocalDateTime, type ScheduledMessage, type ScheduledStatus } from './stores/scheduled-store';
export { useDeferredStore, type DeferredItem, type DeferredStatus } from './stores/deferred-store';
export { useInvitationStore, type Invitation } from './stores/invitation-store';
export { InboxLoader } from './receive/inbox-loader';
export { ShareCollector } from './receive/share-collector';
export { DeferredPage } from './components/deferred-page';
