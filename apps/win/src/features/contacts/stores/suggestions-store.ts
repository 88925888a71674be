import { create } from 'zustand';

/** An address seen in mail that is neither a contact nor one of the user's own. */
export type Suggestion = { email: string; name: string; frequency: number; lastSeen: number; providerSource: string };

type SuggestionsStore = {
  suggestions: Suggestion[];
  setSuggestions(list: Suggestion[]): void;
  getSorted(): Suggestion[];
};

export const useSuggestionsStore = create<SuggestionsStore>()((set, get) => ({
  suggestions: [],
  setSuggestions: (suggestions) => set({ suggestions }),
  getSorted: () => [...get().suggestions].sort((a, b) => b.frequency - a.frequency),
}));
