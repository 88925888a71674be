import { create } from 'zustand';
import { randomHexId } from '../lib/random';

export type Label = { id: string; name: string; color: string; gmailId?: string; outlookId?: string };

type LabelsStore = {
  labels: Label[];
  addLabel(name: string, color: string, gmailId?: string, outlookId?: string): string;
  updateLabel(id: string, changes: Partial<Omit<Label, 'id'>>): void;
  removeLabel(id: string): void;
  getLabel(id: string): Label | undefined;
  getLabelByGmailId(gmailId: string): Label | undefined;
  getLabelByOutlookId(outlookId: string): Label | undefined;
  getLabelByName(name: string): Label | undefined;
  setLabels(labels: Label[]): void;
  clearLabels(): void;
};

export const useLabelsStore = create<LabelsStore>()((set, get) => ({
  labels: [],
  addLabel: (name, color, gmailId, outlookId) => {
    const id = `lbl-${randomHexId(8)}`;
    const label: Label = { id, name, color, ...(gmailId ? { gmailId } : {}), ...(outlookId ? { outlookId } : {}) };
    set((s) => ({ labels: [...s.labels, label] }));
    return id;
  },
  updateLabel: (id, changes) => set((s) => ({ labels: s.labels.map((l) => (l.id === id ? { ...l, ...changes } : l)) })),
  removeLabel: (id) => set((s) => ({ labels: s.labels.filter((l) => l.id !== id) })),
  getLabel: (id) => get().labels.find((l) => l.id === id),
  getLabelByGmailId: (gmailId) => get().labels.find((l) => l.gmailId === gmailId),
  getLabelByOutlookId: (outlookId) => get().labels.find((l) => l.outlookId === outlookId),
  getLabelByName: (name) => get().labels.find((l) => l.name.toLowerCase() === name.toLowerCase()),
  setLabels: (labels) => set({ labels }),
  clearLabels: () => set({ labels: [] }),
}));
