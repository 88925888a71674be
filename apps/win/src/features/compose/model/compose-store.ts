import { create } from 'zustand';
import { useInboxStore } from '../../../stores/inbox-store';

/**
 * Which draft the compose window opens next, and what it must say on opening (a send that failed after the
 * window closed). Attachments are files the drafts database cannot hold; they stay here for the draft's
 * lifetime in this session so Undo and a failed send bring them back.
 */
type ComposeStore = {
  draftId: string | null;
  notice: string | null;
  attachments: Record<string, File[]>;
  openDraft(draftId: string, notice?: string | null): void;
  consumeOpening(): { draftId: string | null; notice: string | null };
  keepAttachments(draftId: string, files: File[]): void;
  forgetAttachments(draftId: string): void;
};

export const useComposeStore = create<ComposeStore>()((set, get) => ({
  draftId: null,
  notice: null,
  attachments: {},
  openDraft: (draftId, notice = null) => {
    set({ draftId, notice });
    const inbox = useInboxStore.getState();
    // A window already open is closed first so it takes up the draft from scratch.
    if (inbox.isComposeOpen) inbox.setComposeOpen(false);
    inbox.setComposeOpen(true);
  },
  consumeOpening: () => {
    const { draftId, notice } = get();
    set({ draftId: null, notice: null });
    return { draftId, notice };
  },
  keepAttachments: (draftId, files) => set((s) => ({ attachments: { ...s.attachments, [draftId]: files } })),
  forgetAttachments: (draftId) =>
    set((s) => {
      const attachments = { ...s.attachments };
      delete attachments[draftId];
      return { attachments };
    }),
}));

export const openDraft = (draftId: string): void => useComposeStore.getState().openDraft(draftId);
