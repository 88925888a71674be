import { blobDatabase, type BlobDatabase } from '../../../lib/storage/blob-databases';
import { persistSlice } from '../../../lib/storage/persistence';
import { tierForChannels, useContactsStore, type Contact } from './contacts-store';

/** The restore run of the contact list; the server copies wait for it before comparing with theirs. */
export const CONTACTS_RESTORE = 'contacts';

/**
 * Restores the contact list once (each contact's tier recomputed from its channels), then stores it 1 s
 * after the last change.
 */
export const persistContacts = (db: BlobDatabase<Contact[]> = blobDatabase<Contact[]>('contacts')): (() => void) =>
  persistSlice(
    useContactsStore,
    db,
    (s) => s.contacts,
    (s) => s.contacts,
    (stored) => {
      if (!Array.isArray(stored)) return;
      const contacts = stored.filter((c) => typeof c === 'object' && c !== null && Array.isArray(c.channels) && typeof c.name === 'string');
      useContactsStore.getState().setContacts(contacts.map((c) => ({ ...c, securityTier: tierForChannels(c.channels.length) })));
    },
    undefined,
    CONTACTS_RESTORE,
  );
