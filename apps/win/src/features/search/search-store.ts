import { create } from 'zustand';
import type { InboxMessage } from '../../stores/inbox-store';

export type SearchIntent = 'structured' | 'message_search' | 'product_help' | null;

type SearchFields = { query: string; results: InboxMessage[]; isSearching: boolean; totalResults: number; searchIntent: SearchIntent };
const EMPTY: SearchFields = { query: '', results: [], isSearching: false, totalResults: 0, searchIntent: null };

/** The search shared by the header and the search page; it survives navigation. */
export const useSearchStore = create<
  SearchFields & {
    setQuery(q: string): void;
    setResults(results: InboxMessage[], total: number): void;
    setSearching(v: boolean): void;
    setSearchIntent(intent: SearchIntent): void;
    clear(): void;
  }
>()((set) => ({
  ...EMPTY,
  setQuery: (query) => set({ query }),
  setResults: (results, totalResults) => set({ results, totalResults }),
  setSearching: (isSearching) => set({ isSearching }),
  setSearchIntent: (searchIntent) => set({ searchIntent }),
  clear: () => set(EMPTY),
}));
