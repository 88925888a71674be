import { useEffect, useMemo } from 'react';
import { create } from 'zustand';
import { storeBeforeQuit } from '../lib/before-quit';
import { randomHexId } from '../lib/random';

export type Draft = {
  id: string;
  to: string;
  subject: string;
  body: string;
  threadId: string | null;
  /** Optional: drafts saved before copies were kept have neither. */
  cc?: string;
  bcc?: string;
  /** The body is HTML from the rich editor. */
  html?: boolean;
  createdAt: number;
  updatedAt: number;
};

type DraftsStore = {
  drafts: Draft[];
  saveDraft(draft: Draft): void;
  removeDraft(id: string): void;
  getDraft(id: string): Draft | undefined;
  clearDrafts(): void;
};

export const useDraftsStore = create<DraftsStore>()((set, get) => ({
  drafts: [],
  saveDraft: (draft) =>
    set((s) => {
      const at = s.drafts.findIndex((d) => d.id === draft.id);
      if (at < 0) return { drafts: [...s.drafts, draft] };
      const drafts = [...s.drafts];
      drafts[at] = draft;
      return { drafts };
    }),
  removeDraft: (id) => set((s) => ({ drafts: s.drafts.filter((d) => d.id !== id) })),
  getDraft: (id) => get().drafts.find((d) => d.id === id),
  clearDrafts: () => set({ drafts: [] }),
}));

export const AUTOSAVE_DELAY_MS = 1_000;
type DraftChanges = Partial<Pick<Draft, 'to' | 'subject' | 'body' | 'threadId' | 'cc' | 'bcc' | 'html'>>;

/** Draft operations over the store; `autoSave` waits, a newer call replaces the pending one. */
export function createDraftActions(now: () => number = Date.now) {
  let pending: ReturnType<typeof setTimeout> | null = null;
  let stopSaveOnQuit = () => undefined as void;
  const settle = () => {
    if (pending) clearTimeout(pending);
    pending = null;
    stopSaveOnQuit();
  };
  const store = useDraftsStore.getState;
  const updateDraft = (id: string, changes: DraftChanges) => {
    const draft = store().getDraft(id);
    if (draft) store().saveDraft({ ...draft, ...changes, updatedAt: now() });
  };
  return {
    createDraft(to = '', subject = '', threadId: string | null = null): string {
      const id = randomHexId(12);
      const at = now();
      store().saveDraft({ id, to, subject, body: '', threadId, createdAt: at, updatedAt: at });
      return id;
    },
    updateDraft,
    deleteDraft: (id: string) => store().removeDraft(id),
    loadDraft: (id: string) => store().getDraft(id),
    autoSave(id: string, changes: DraftChanges) {
      settle();
      const save = () => {
        settle();
        updateDraft(id, changes);
      };
      pending = setTimeout(save, AUTOSAVE_DELAY_MS);
      // Quitting inside the wait keeps the latest text in the draft.
      stopSaveOnQuit = storeBeforeQuit(save);
    },
    cancel: settle,
  };
}

/** The drafts hook of a view: leaving the view cancels a pending auto-save. */
export function useDrafts() {
  const actions = useMemo(() => createDraftActions(), []);
  useEffect(() => () => actions.cancel(), [actions]);
  const drafts = useDraftsStore((s) => s.drafts);
  return { drafts, ...actions };
}
