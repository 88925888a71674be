import { create } from 'zustand';
import type { SecurityTier } from '../../../stores/inbox-store';
import { securityTier } from '../../../lib/tier';

export type ContactProvider = 'gmail' | 'outlook' | 'yahoo' | 'imap';
export type ContactChannel = { provider: ContactProvider; email: string };

/**
 * A person with one or more addresses ("channels"). Two contacts may share a name: the store acts on a
 * contact by identity (the record itself), never by its name.
 */
export type Contact = {
  name: string;
  channels: ContactChannel[];
  securityTier: SecurityTier;
  isEnterprise: boolean;
  photoUrl?: string;
  source?: 'imported';
  enterpriseNotice?: string;
};

/**
 * The form addresses are compared in: the address inside angle brackets when there is one ("Bob
 * <bob@x.io>" reads "bob@x.io"), else the text without brackets; trimmed, lower case.
 */
export function normalizeAddress(text: string): string {
  const inside = /<([^<>]*)>/.exec(text);
  return (inside ? inside[1]! : text.replace(/[<>]/g, '')).trim().toLowerCase();
}

/** Provider of an address by its domain; unknown domains count as gmail. */
export function providerForAddress(address: string): ContactProvider {
  const domain = normalizeAddress(address).split('@')[1] ?? '';
  if (domain === 'outlook.com' || domain === 'hotmail.com' || domain === 'live.com') return 'outlook';
  if (domain === 'yahoo.com' || domain === 'ymail.com') return 'yahoo';
  return 'gmail';
}

export const tierForChannels = (count: number): SecurityTier => securityTier(count);

type ContactsStore = {
  contacts: Contact[];
  addContact(contact: Contact): void;
  removeContact(target: Contact): void;
  updateContact(target: Contact, contact: Contact): void;
  lookupByEmail(address: string): Contact | undefined;
  isDorvContact(address: string): boolean;
  setContacts(contacts: Contact[]): void;
};

export const useContactsStore = create<ContactsStore>()((set, get) => ({
  contacts: [],
  addContact: (contact) => set((s) => ({ contacts: [...s.contacts, contact] })),
  removeContact: (target) => set((s) => ({ contacts: s.contacts.filter((c) => c !== target) })),
  updateContact: (target, contact) => set((s) => ({ contacts: s.contacts.map((c) => (c === target ? contact : c)) })),
  lookupByEmail: (address) => {
    const wanted = normalizeAddress(address);
    return get().contacts.find((c) => c.channels.some((ch) => ch.email.toLowerCase() === wanted));
  },
  isDorvContact: (address) => (get().lookupByEmail(address)?.channels.length ?? 0) >= 2,
  setContacts: (contacts) => set({ contacts }),
}));
