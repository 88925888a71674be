import type { InboxMessage } from '../../../stores/inbox-store';
import { MemoryIndex, documentOf } from './memory-index';

/**
 * The page's in-memory index: every message the inbox store has held, added once when first seen (before each
 * search). Deleted messages stay indexed; the result list leaves them out. It lives as long as the page.
 */
export const pageIndex = new MemoryIndex();

export function indexNewMessages(messages: readonly InboxMessage[]): void {
  for (const m of messages) if (!pageIndex.has(m.id)) pageIndex.addDocument(documentOf(m));
}
