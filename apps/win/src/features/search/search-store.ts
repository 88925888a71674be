import { create } from 'zustand';

/** The active search query; the search page fills it and Escape clears it. */
export const useSearchStore = create<{ query: string; setQuery(q: string): void; clear(): void }>()((set) => ({
  query: '',
  setQuery: (query) => set({ query }),
  clear: () => set({ query: '' }),
}));
