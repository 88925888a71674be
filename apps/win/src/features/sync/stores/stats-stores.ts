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
