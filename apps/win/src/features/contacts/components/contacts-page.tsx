import { useState } from 'react';
import type { Result } from '../../../lib/result';
import { connectDesktopAccount, startOAuthFlow, useAccountsStore } from '../../accounts';
import { isDesktopShell } from '../../../lib/bridge';
import type { ImportedEntry } from '../model/address-book';
import { contactsFromImport, fetchAddressBook, type ImportProvider } from '../model/import-contacts';
import { filterContacts, filterSuggestions } from '../model/search-contacts';
import { providerForAddress, tierForChannels, useContactsStore, type Contact } from '../stores/contacts-store';
import { useSuggestionsStore, type Suggestion } from '../stores/suggestions-store';
import { T } from '../texts';
import { ContactCard } from './contact-card';
import { ContactGroups } from './contact-groups';
import { ContactFormDialog, type FormTarget } from './contact-form-dialog';
import { ImportDialog } from './import-dialog';
import { QrTextDialog } from './qr-text-dialog';
import { ShareQrDialog } from './share-qr-dialog';
import { SuggestedList } from './suggested-list';

type ImportState = { status: 'idle' } | { status: 'loading'; provider: ImportProvider } | { status: 'selecting'; entries: ImportedEntry[] } | { status: 'error'; provider: ImportProvider; error: string };
const pill = 'rounded-full border border-line bg-transparent px-3 py-1.5 text-sm text-fg hover:bg-black/5 disabled:opacity-50 dark:hover:bg-white/10';

/** Invitations to Dorv, as the page that shows this one provides them. */
export type ContactInvites = { isPending(address: string): boolean; send(address: string): void };

/** A suggested address as a contact to add: its name (or the address's local part) and one channel. */
export function contactFromSuggestion(s: Suggestion): Contact {
  const name = s.name !== '' && s.name.toLowerCase() !== s.email ? s.name : s.email.split('@')[0]!;
  return { name, channels: [{ provider: providerForAddress(s.email), email: s.email }], securityTier: tierForChannels(1), isEnterprise: false };
}

/**
 * `/app/contacts`: the people mail can be split to, added by hand, by QR text or from an address book; the
 * suggested people from the mail; contact groups.
 */
export function ContactsPage({ invites = null }: { invites?: ContactInvites | null }) {
  const store = useContactsStore();
  const suggestions = useSuggestionsStore((s) => s.suggestions);
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<FormTarget | null>(null);
  const [sharing, setSharing] = useState<Contact | null>(null);
  const [qrOpen, setQrOpen] = useState(false);
  const [importing, setImporting] = useState<ImportState>({ status: 'idle' });
  const shown = filterContacts(store.contacts, search);
  const shownSuggestions = filterSuggestions(suggestions, search);
  const known = (email: string) => store.contacts.some((c) => c.channels.some((ch) => ch.email.toLowerCase() === email.toLowerCase()));

  const startImport = async (provider: ImportProvider) => {
    setImporting({ status: 'loading', provider });
    const read: Result<ImportedEntry[]> = await fetchAddressBook(provider);
    setImporting(read.ok ? { status: 'selecting', entries: read.value } : { status: 'error', provider, error: read.error.message });
  };
  const busy = importing.status === 'loading';
  const importButton = (provider: ImportProvider, label: string) => (
    <button type="button" className={pill} disabled={busy || !accounts.some((a) => a.provider === provider)} aria-busy={busy && importing.provider === provider} onClick={() => void startImport(provider)}>
      {label}
    </button>
  );

  return (
    <section className="mx-auto flex w-full max-w-3xl flex-col gap-4 overflow-y-auto p-6">
      <div>
        <h1 className="m-0 text-2xl font-semibold">{T.heading}</h1>
        <p className="m-0 text-sm text-muted">{T.intro}</p>
      </div>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="rounded-full border-0 bg-emerald-600 px-4 py-1.5 text-sm font-medium text-white" onClick={() => setForm({ mode: 'add' })}>
          {T.add}
        </button>
        <button type="button" className={pill} onClick={() => setQrOpen(true)}>
          {T.addByQr}
        </button>
        {importButton('gmail', T.importGmail)}
        {importButton('outlook', T.importOutlook)}
      </div>
      {importing.status === 'error' && (
        <p role="alert" className="m-0 rounded-lg bg-red-500/10 px-3 py-2 text-sm">
          {importing.error}
          {importing.error.includes('reconnect') && (
            <button type="button" className={`${pill} ml-2`} onClick={() => void (isDesktopShell() ? connectDesktopAccount(importing.provider) : startOAuthFlow(importing.provider))}>
              Reconnect
            </button>
          )}
        </p>
      )}
      <input type="search" aria-label={T.search} placeholder={T.search} value={search} onChange={(e) => setSearch(e.target.value)} className="h-10 rounded-full border border-line bg-transparent px-4 text-sm text-fg" />
      {store.contacts.length === 0 && suggestions.length === 0 ? (
        <p className="m-0 text-sm text-muted">{T.empty}</p>
      ) : store.contacts.length === 0 ? null : shown.length === 0 ? (
        <p className="m-0 text-sm text-muted">{T.noMatch}</p>
      ) : (
        <ul aria-label="Contacts" className="m-0 flex list-none flex-col gap-2 p-0">
          {shown.map((c, i) => (
            <ContactCard
              key={`${i}:${c.name}`}
              contact={c}
              onEdit={() => setForm({ mode: 'edit', contact: c })}
              onDelete={() => store.removeContact(c)}
              onShare={() => setSharing(c)}
              invite={invites && c.channels[0] ? { pending: invites.isPending(c.channels[0].email), send: () => invites.send(c.channels[0]!.email) } : null}
            />
          ))}
        </ul>
      )}
      <SuggestedList suggestions={shownSuggestions} onAdd={(sg) => setForm({ mode: 'add', prefill: contactFromSuggestion(sg) })} onInvite={(sg) => invites?.send(sg.email)} />
      <ContactGroups />
      {form && (
        <ContactFormDialog
          target={form}
          onClose={() => setForm(null)}
          onSave={(contact) => {
            if (form.mode === 'edit') store.updateContact(form.contact, contact);
            else store.addContact(contact);
            setForm(null);
          }}
        />
      )}
      {sharing && <ShareQrDialog contact={sharing} onClose={() => setSharing(null)} />}
      {qrOpen && (
        <QrTextDialog
          onClose={() => setQrOpen(false)}
          onAdd={(contact) => {
            setQrOpen(false);
            setForm({ mode: 'add', prefill: contact });
          }}
        />
      )}
      {importing.status === 'selecting' && (
        <ImportDialog
          entries={importing.entries}
          isKnown={known}
          onCancel={() => setImporting({ status: 'idle' })}
          onImport={(chosen) => {
            for (const c of contactsFromImport(chosen, useContactsStore.getState().contacts)) useContactsStore.getState().addContact(c);
            setImporting({ status: 'idle' });
          }}
        />
      )}
    </section>
  );
}
