import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { MemoryIndex, documentOf } from './memory-index';

/**
 * The page's in-memory index: every message the inbox store holds, added once when first seen. Deleted
 * messages stay indexed; the result list leaves them out.
 */
export const pageIndex = new MemoryIndex();

function indexNew(messages: InboxMessage[]): void {
  for (const m of messages) if (!pageIndex.has(m.id)) pageIndex.addDocument(documentOf(m));
}

/** Starts feeding the index from the inbox store; the returned function stops it. */
export function startSearchIndexing(): () => void {
  indexNew(useInboxStore.getState().messages);
  return useInboxStore.subscribe((s, prev) => {
    if (s.messages !== prev.messages) indexNew(s.messages);
  });
}
