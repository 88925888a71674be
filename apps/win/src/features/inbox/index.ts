// What other code may import from the inbox feature. Everything else in this folder is private to it.
export { InboxPage } from './components/inbox-page';
export { FolderPage } from './components/folder-page';
export { ThreadPage } from './components/thread-page';
export { useDocumentTitle } from './hooks/use-document-title';
export { providerMessageToItem } from './model/provider-message';
export type { MailboxPort } from './api/mailbox-port';
export { mailboxPort } from './api/provider-port';
export { startDeliveryToast, startMailboxTasks, startScheduledSending, startSnoozeTask } from './tasks/start-mailbox-tasks';
export { BackfillBanner, OfflineBanner } from './components/banners';
export { UpdateBanner } from './components/update-banner';
export { startPriorityScoring } from './tasks/priority-scoring';
export { AppHeader } from './components/app-header';
export { MailSidebar } from './components/mail-sidebar';
export { PendingPage } from './components/pending-page';
