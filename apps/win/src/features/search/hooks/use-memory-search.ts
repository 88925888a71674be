import { useMemo } from 'react';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import type { EntityType } from '../model/text';
import { filterFromQuery, parseSearchQuery } from '../model/query';
import { indexNewMessages, pageIndex } from '../model/page-index';
import { documentToItem } from '../model/result-items';

export type EntityChoice = { type: EntityType; value: string } | null;

/** The in-memory search of a typed query (or of one entity), as list items: the store's own item when it has one. */
export function useMemorySearch(query: string, entity: EntityChoice): { results: InboxMessage[]; total: number } {
  const messages = useInboxStore((s) => s.messages);
  return useMemo(() => {
    const q = query.trim();
    if (q === '' && !entity) return { results: [], total: 0 };
    const filter = entity ? { entityType: entity.type, entityValue: entity.value, limit: 50 } : filterFromQuery(parseSearchQuery(q));
    indexNewMessages(messages);
    const found = pageIndex.search(filter);
    const byId = new Map(messages.map((m) => [m.id, m]));
    const results = found.items.map((d) => byId.get(d.id) ?? documentToItem(d)).filter((m) => !m.isDeleted);
    return { results, total: found.total };
  }, [query, entity, messages]);
}
