import { create } from 'zustand';

export type Invitation = {
  id: string;
  token: string;
  recipientEmail: string;
  senderEmail: string;
  inviteUrl: string;
  status: 'pending' | 'accepted' | 'expired';
  createdAt: number;
  expiresAt: number;
};

type InvitationStore = {
  invitations: Invitation[];
  addInvitation(invitation: Invitation): void;
  updateStatus(id: string, status: Invitation['status']): void;
  getByRecipient(address: string): Invitation | undefined;
  hasPendingInvite(address: string, now?: number): boolean;
  removeInvitation(id: string): void;
  setInvitations(list: Invitation[]): void;
  clear(): void;
};

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export const useInvitationStore = create<InvitationStore>()((set, get) => ({
  invitations: [],
  addInvitation: (invitation) => set((s) => ({ invitations: [invitation, ...s.invitations] })),
  updateStatus: (id, status) => set((s) => ({ invitations: s.invitations.map((i) => (i.id === id ? { ...i, status } : i)) })),
  getByRecipient: (address) => get().invitations.find((i) => same(i.recipientEmail, address)),
  hasPendingInvite: (address, now = Date.now()) =>
    get().invitations.some((i) => same(i.recipientEmail, address) && i.status === 'pending' && i.expiresAt > now),
  removeInvitation: (id) => set((s) => ({ invitations: s.invitations.filter((i) => i.id !== id) })),
  setInvitations: (invitations) => set({ invitations }),
  clear: () => set({ invitations: [] }),
}));
