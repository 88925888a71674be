import { useContactsStore, type Contact, type ContactChannel } from '../../contacts';
import { securityTier } from '../../../lib/tier';
import type { MailDeps } from '../deps';
import { bareAddress } from './verification';

export const MAX_LEARNED_CHANNELS = 5;
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Provider of a learned address by its domain; unknown domains are "imap". */
export function learnedProvider(address: string): ContactChannel['provider'] | 'imap' {
  const domain = address.toLowerCase().split('@')[1] ?? '';
  if (domain === 'gmail.com' || domain === 'googlemail.com') return 'gmail';
  if (['outlook.com', 'hotmail.com', 'live.com', 'msn.com'].includes(domain)) return 'outlook';
  if (domain === 'yahoo.com' || domain === 'ymail.com') return 'yahoo';
  return 'imap';
}

export type LearnInput = {
  uuid: string;
  /** The first share's From address as the provider reported it. */
  senderAddress: string;
  /** Sender addresses hinted in the share headers: written by whoever sent the mail. */
  hintedAddresses: readonly string[];
  /** From addresses of the shares of a verified message: the only ones trusted without asking. */
  trustedAddresses: readonly string[];
};

const inFlight = new Set<string>();

function dedupe(list: readonly string[]): string[] {
  const seen = new Set<string>();
  return list.filter((a) => {
    const key = a.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const channel = (email: string): ContactChannel => ({ provider: learnedProvider(email), email });

function nativeContact(contact: Contact, senderAddress: string, uuid: string, now: number) {
  return {
    id: `enrich-${uuid.slice(0, 8)}`,
    email: senderAddress,
    displayName: contact.name,
    isDorvUser: true,
    securityTier: contact.securityTier,
    accountCount: contact.channels.length,
    avatarColor: '#10B981',
    source: 'dorv',
    isEnterprise: contact.isEnterprise,
    channels: JSON.stringify(contact.channels),
    lastContacted: now,
    frequency: 1,
    exchangeCount: 1,
  };
}

/**
 * Learns a sender's addresses from a rebuilt message. Addresses that were the From of one of its verified
 * shares become channels at once; every other hinted address waits for the user's approval
 * (`add_pending_address`), so headers an attacker wrote never create a trusted road to someone.
 */
export async function enrichContactFromHints(input: LearnInput, deps: Pick<MailDeps, 'native' | 'now'>): Promise<void> {
  const sender = bareAddress(input.senderAddress);
  if (sender === '' || !sender.includes('@') || inFlight.has(sender)) return;
  inFlight.add(sender);
  try {
    const candidates = dedupe([sender, ...input.hintedAddresses.map(bareAddress)]).filter((a) => ADDRESS.test(a));
    if (candidates.length === 0) return;
    const trusted = new Set(input.trustedAddresses.map(bareAddress));
    await deps.native.updateContactMetadata(sender).catch((e) => console.error('[Contact] update_contact_metadata failed:', e));
    const store = useContactsStore.getState();
    const existing = store.lookupByEmail(sender);
    const pending = async (addresses: string[]) => {
      if (addresses.length === 0) return;
      await deps.native.addPendingAddress(sender, addresses).catch((e) => console.error('[Contact] add_pending_address failed:', e));
    };
    if (!existing) {
      const channels = candidates.filter((a) => trusted.has(a)).slice(0, MAX_LEARNED_CHANNELS);
      if (channels.length === 0) return;
      const contact: Contact = { name: sender.split('@')[0]!, channels: channels.map(channel), securityTier: securityTier(channels.length), isEnterprise: false };
      store.addContact(contact);
      await deps.native.upsertContact(nativeContact(contact, sender, input.uuid, deps.now())).catch((e) => console.error('[Contact] upsert_contact (create) failed:', e));
      await pending(candidates.filter((a) => !trusted.has(a)));
      return;
    }
    const known = new Set(existing.channels.map((c) => c.email.toLowerCase()));
    const fresh = candidates.filter((a) => !known.has(a));
    if (fresh.length === 0) return;
    if (existing.channels.length >= 2) {
      await pending(fresh);
      return;
    }
    const room = MAX_LEARNED_CHANNELS - existing.channels.length;
    const added = fresh.filter((a) => trusted.has(a)).slice(0, room);
    if (added.length > 0) {
      const channels = [...existing.channels, ...added.map(channel)];
      const contact: Contact = { ...existing, channels, securityTier: securityTier(channels.length) };
      store.updateContact(existing, contact);
      await deps.native.upsertContact(nativeContact(contact, sender, input.uuid, deps.now())).catch((e) => console.error('[Contact] upsert_contact (fill) failed:', e));
    }
    await pending(fresh.filter((a) => !added.includes(a)));
  } finally {
    inFlight.delete(sender);
  }
}
