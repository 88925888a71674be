import { useMemo } from 'react';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { searchInMemory, type EntityChoice } from '../model/memory-search';

export type { EntityChoice };

/** The in-memory search of a typed query (or of one entity), recomputed as the inbox store changes. */
export function useMemorySearch(query: string, entity: EntityChoice): { results: InboxMessage[]; total: number } {
  const messages = useInboxStore((s) => s.messages);
  return useMemo(() => searchInMemory(query, messages, entity), [query, entity, messages]);
}
