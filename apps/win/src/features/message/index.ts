// What other code may import from the message feature. Everything else in this folder is private to it.
export { MessageView } from './components/message-view';
export { MessageBody } from './components/message-body';
export type { MessageActions } from './components/message-toolbar';
export { forwardContext, replyAllContext, replyContext } from './model/reply-context';
export { sanitizeMailHtml } from './model/sanitize';
export { prepareMessageBody } from './model/prepare-body';
