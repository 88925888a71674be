// What other code may import from the contacts feature. Everything else in this folder is private to it.
export {
  normalizeAddress,
  providerForAddress,
  tierForChannels,
  useContactsStore,
  type Contact,
  type ContactChannel,
  type ContactProvider,
} from './stores/contacts-store';
export { ContactsPage, type ContactInvites } from './components/contacts-page';
export { ContactFormDialog } from './components/contact-form-dialog';
export { persistContacts, CONTACTS_RESTORE } from './stores/contacts-persistence';
export { useSuggestionsStore, type Suggestion } from './stores/suggestions-store';
