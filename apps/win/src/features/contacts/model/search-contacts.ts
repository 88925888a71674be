import type { Contact } from '../stores/contacts-store';
import type { Suggestion } from '../stores/suggestions-store';

/** Contacts whose name or any address contains the text, case-insensitive; all of them for an empty text. */
export function filterContacts(contacts: readonly Contact[], text: string): Contact[] {
  const q = text.trim().toLowerCase();
  if (q === '') return [...contacts];
  return contacts.filter((c) => c.name.toLowerCase().includes(q) || c.channels.some((ch) => ch.email.toLowerCase().includes(q)));
}

/** Suggestions whose name or address contains the text (all for an empty text), most frequent first. */
export function filterSuggestions(suggestions: readonly Suggestion[], text: string): Suggestion[] {
  const q = text.trim().toLowerCase();
  const hit = (s: Suggestion) => q === '' || s.name.toLowerCase().includes(q) || s.email.toLowerCase().includes(q);
  return suggestions.filter(hit).sort((a, b) => b.frequency - a.frequency);
}
