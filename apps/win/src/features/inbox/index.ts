// What other code may import from the inbox feature. Everything else in this folder is private to it.
export { InboxPage } from './components/inbox-page';
export { FolderPage } from './components/folder-page';
export { ThreadPage } from './components/thread-page';
export { useDocumentTitle } from './hooks/use-document-title';
export { providerMessageToItem } from './model/provider-message';
export { pageMailboxPort, type MailboxPort } from './api/mailbox-port';
export { startMailboxTasks, startSnoozeTask } from './tasks/start-mailbox-tasks';
export { startScheduledSender, restoreScheduledItems, type ScheduledItem, type ScheduledStoreApi } from './tasks/scheduled-sender';
export { BackfillBanner, OfflineBanner } from './components/banners';
export { startPriorityScoring } from './tasks/priority-scoring';
