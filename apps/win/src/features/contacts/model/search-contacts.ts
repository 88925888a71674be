import type { Contact } from '../stores/contacts-store';

/** Contacts whose name or any address contains the text, case-insensitive; all of them for an empty text. */
export function filterContacts(contacts: readonly Contact[], text: string): Contact[] {
  const q = text.trim().toLowerCase();
  if (q === '') return [...contacts];
  return contacts.filter((c) => c.name.toLowerCase().includes(q) || c.channels.some((ch) => ch.email.toLowerCase().includes(q)));
}
