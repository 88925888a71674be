import type { InboxMessage } from '../../../stores/inbox-store';
import type { EntityType } from './text';
import { filterFromQuery, parseSearchQuery } from './query';
import { indexNewMessages, pageIndex } from './page-index';
import { documentToItem } from './result-items';

export type EntityChoice = { type: EntityType; value: string } | null;

/** The in-memory search of a typed query (or of one entity), as list items: the store's own item when it has one. */
export function searchInMemory(query: string, messages: readonly InboxMessage[], entity: EntityChoice = null): { results: InboxMessage[]; total: number } {
  const q = query.trim();
  if (q === '' && !entity) return { results: [], total: 0 };
  const filter = entity ? { entityType: entity.type, entityValue: entity.value, limit: 50 } : filterFromQuery(parseSearchQuery(q));
  indexNewMessages(messages);
  const found = pageIndex.search(filter);
  const byId = new Map(messages.map((m) => [m.id, m]));
  const results = found.items.map((d) => byId.get(d.id) ?? documentToItem(d)).filter((m) => !m.isDeleted);
  return { results, total: found.total };
}
