import { create } from 'zustand';
import { randomHexId } from '../../../lib/random';

export type Template = { id: string; name: string; subject: string; body: string };

type TemplatesStore = {
  templates: Template[];
  /** Adds a template; returns its id ("tmpl-" and 16 hex characters). */
  addTemplate(name: string, subject: string, body: string): string;
  updateTemplate(id: string, changes: Partial<Omit<Template, 'id'>>): void;
  removeTemplate(id: string): void;
  getTemplate(id: string): Template | undefined;
  setTemplates(templates: Template[]): void;
  clearTemplates(): void;
};

export const useTemplatesStore = create<TemplatesStore>()((set, get) => ({
  templates: [],
  addTemplate: (name, subject, body) => {
    const id = `tmpl-${randomHexId(8)}`;
    set((s) => ({ templates: [...s.templates, { id, name, subject, body }] }));
    return id;
  },
  updateTemplate: (id, changes) => set((s) => ({ templates: s.templates.map((t) => (t.id === id ? { ...t, ...changes, id } : t)) })),
  removeTemplate: (id) => set((s) => ({ templates: s.templates.filter((t) => t.id !== id) })),
  getTemplate: (id) => get().templates.find((t) => t.id === id),
  setTemplates: (templates) => set({ templates }),
  clearTemplates: () => set({ templates: [] }),
}));

/** A stored list, with entries that are not templates dropped. */
export function parseTemplates(value: unknown): Template[] | null {
  if (!Array.isArray(value)) return null;
  const text = (v: unknown) => typeof v === 'string';
  return value
    .slice(0, 1_000)
    .filter((t): t is Template => typeof t === 'object' && t !== null && text(t.id) && text(t.name) && text(t.subject) && text(t.body))
    .map(({ id, name, subject, body }) => ({ id, name, subject, body }));
}
