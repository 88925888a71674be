import { create } from 'zustand';
import { randomHexId } from '../../../lib/random';

export type ContactGroup = { id: string; name: string; memberNames: string[] };

type GroupsStore = {
  groups: ContactGroup[];
  addGroup(name: string, memberNames?: string[]): string;
  updateGroup(id: string, changes: Partial<Omit<ContactGroup, 'id'>>): void;
  removeGroup(id: string): void;
  addMember(id: string, name: string): void;
  removeMember(id: string, name: string): void;
  getGroup(id: string): ContactGroup | undefined;
  setGroups(groups: ContactGroup[]): void;
  clearGroups(): void;
};

/** Contact groups: kept in memory only, so they are gone after a reload. */
export const useGroupsStore = create<GroupsStore>()((set, get) => ({
  groups: [],
  addGroup: (name, memberNames = []) => {
    const id = `grp-${randomHexId(8)}`;
    set((s) => ({ groups: [...s.groups, { id, name, memberNames: [...new Set(memberNames)] }] }));
    return id;
  },
  updateGroup: (id, changes) => set((s) => ({ groups: s.groups.map((g) => (g.id === id ? { ...g, ...changes } : g)) })),
  removeGroup: (id) => set((s) => ({ groups: s.groups.filter((g) => g.id !== id) })),
  addMember: (id, name) =>
    set((s) => ({ groups: s.groups.map((g) => (g.id === id && !g.memberNames.includes(name) ? { ...g, memberNames: [...g.memberNames, name] } : g)) })),
  removeMember: (id, name) => set((s) => ({ groups: s.groups.map((g) => (g.id === id ? { ...g, memberNames: g.memberNames.filter((n) => n !== name) } : g)) })),
  getGroup: (id) => get().groups.find((g) => g.id === id),
  setGroups: (groups) => set({ groups }),
  clearGroups: () => set({ groups: [] }),
}));
