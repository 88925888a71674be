import { create } from 'zustand';

type SpamAvoidedStore = {
  spamAvoided: number;
  incrementSpamAvoided(n?: number): void;
  setSpamAvoided(n: number): void;
};

/** How many secure messages arrived since the counter started: mail that needed no spam filter to trust. */
export const useSpamAvoidedStore = create<SpamAvoidedStore>()((set) => ({
  spamAvoided: 0,
  incrementSpamAvoided: (n = 1) => set((s) => ({ spamAvoided: s.spamAvoided + n })),
  setSpamAvoided: (spamAvoided) => set({ spamAvoided }),
}));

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
