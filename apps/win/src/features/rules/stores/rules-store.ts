import { create } from 'zustand';
import { randomHexId } from '../../../lib/random';
import type { Action, Condition, FilterRule } from '../model/rule';

type RulesStore = {
  rules: FilterRule[];
  /** Adds an enabled rule; returns its id ("flt-" and 16 hex characters). */
  addRule(conditions: Condition[], actions: Action[]): string;
  updateRule(id: string, changes: Partial<Omit<FilterRule, 'id'>>): void;
  removeRule(id: string): void;
  toggleRule(id: string): void;
  getRule(id: string): FilterRule | undefined;
  setRules(rules: FilterRule[]): void;
  clearRules(): void;
};

export const useRulesStore = create<RulesStore>()((set, get) => ({
  rules: [],
  addRule: (conditions, actions) => {
    const id = `flt-${randomHexId(8)}`;
    set((s) => ({ rules: [...s.rules, { id, conditions, actions, enabled: true }] }));
    return id;
  },
  updateRule: (id, changes) => set((s) => ({ rules: s.rules.map((r) => (r.id === id ? { ...r, ...changes, id } : r)) })),
  removeRule: (id) => set((s) => ({ rules: s.rules.filter((r) => r.id !== id) })),
  toggleRule: (id) => set((s) => ({ rules: s.rules.map((r) => (r.id === id ? { ...r, enabled: !r.enabled } : r)) })),
  getRule: (id) => get().rules.find((r) => r.id === id),
  setRules: (rules) => set({ rules }),
  clearRules: () => set({ rules: [] }),
}));
