import type { InboxMessage } from '../../../stores/inbox-store';
import { MemoryIndex, documentOf } from './memory-index';
import { ThreadIndex } from './thread-index';

/**
 * The page's in-memory index and its conversations: every message the inbox store has held, added once when
 * first seen (before each search). Deleted messages stay indexed; the result list leaves them out. Both live
 * as long as the page.
 */
export const pageIndex = new MemoryIndex();
export const pageThreads = new ThreadIndex();

export function indexNewMessages(messages: readonly InboxMessage[]): void {
  for (const m of messages) {
    if (pageIndex.has(m.id)) continue;
    const doc = documentOf(m);
    pageIndex.addDocument(doc);
    pageThreads.addMessage(doc);
  }
}
