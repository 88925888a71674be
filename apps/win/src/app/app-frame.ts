// The signed-in application frame and its first page. They are loaded apart from the entry, so that the
// page's first render needs only the router, the root and the account start; the entry preloads this
// module right after that render, while the shell is still opening the mail store.
export { AppLayout } from './layout';
export { InboxPage } from '../features/inbox';
