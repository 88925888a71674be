import type { Contact } from '../../contacts';

/** An address seen in regular mail that is no contact yet, with how many mails were exchanged with it. */
export type SuggestedAddress = { email: string; name: string; frequency: number };

export const MAX_EACH = 5;

export type SuggestionEntry =
  | { kind: 'contact'; contact: Contact; email: string; name: string; channels: number }
  | { kind: 'suggested'; suggestion: SuggestedAddress; email: string; name: string; frequency: number };

/**
 * What a recipient field offers for the typed text: up to five contacts whose name or any address contains
 * it, then up to five suggested addresses (most exchanged first) that contain it and are no contact's
 * address or name. Case is ignored; blank text offers nothing.
 */
export function recipientSuggestions(text: string, contacts: readonly Contact[], suggested: readonly SuggestedAddress[]): SuggestionEntry[] {
  const query = text.trim().toLowerCase();
  if (query === '') return [];
  const has = (value: string) => value.toLowerCase().includes(query);
  const people: SuggestionEntry[] = contacts
    .filter((c) => c.channels.length > 0 && (has(c.name) || c.channels.some((ch) => has(ch.email))))
    .slice(0, MAX_EACH)
    .map((contact) => ({ kind: 'contact', contact, email: contact.channels[0]!.email, name: contact.name, channels: contact.channels.length }));
  const contactKeys = new Set(contacts.flatMap((c) => [c.name.toLowerCase(), ...c.channels.map((ch) => ch.email.toLowerCase())]));
  const others: SuggestionEntry[] = [...suggested]
    .sort((a, b) => b.frequency - a.frequency)
    .filter((s) => (has(s.name) || has(s.email)) && !contactKeys.has(s.email.toLowerCase()) && !contactKeys.has(s.name.toLowerCase()))
    .slice(0, MAX_EACH)
    .map((suggestion) => ({ kind: 'suggested', suggestion, email: suggestion.email, name: suggestion.name, frequency: suggestion.frequency }));
  return [...people, ...others];
}

/** A suggested address is taken as the contact it belongs to when there is one: by address, else by name. */
export function contactFor(entry: SuggestionEntry, contacts: readonly Contact[], lookup: (address: string) => Contact | undefined): Contact | undefined {
  if (entry.kind === 'contact') return entry.contact;
  return lookup(entry.email) ?? contacts.find((c) => c.name !== '' && c.name.toLowerCase() === entry.name.toLowerCase());
}

const AVATAR_COLOURS = ['#EF4444', '#F59E0B', '#10B981', '#3B82F6', '#8B5CF6', '#EC4899', '#F97316', '#06B6D4', '#84CC16', '#6366F1'];

/** A stable colour per address: h = h × 31 + code as a signed 32-bit integer. */
export function avatarColour(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return AVATAR_COLOURS[Math.abs(h) % AVATAR_COLOURS.length]!;
}

/** The address being typed in a comma-separated field: the text after the last comma. */
export const lastPart = (field: string): string => field.slice(field.lastIndexOf(',') + 1);

/** Replaces the part being typed by a blank and the chosen address; a leading comma and blank are dropped. */
export const replaceLastPart = (field: string, address: string): string =>
  `${field.slice(0, field.lastIndexOf(',') + 1)} ${address}`.replace(/^,?\s*/, '');
