import { isDesktopShell } from '../../../lib/bridge';
import { config } from '../../../lib/config';
import { native } from '../../../lib/native-commands';
import { err, type Result } from '../../../lib/result';
import { useAccountsStore } from '../../accounts';
import { providerForAddress, type Contact } from '../stores/contacts-store';
import { readGmailContacts, readOutlookContacts, type ImportedEntry } from './address-book';
import { T } from '../texts';

export type ImportProvider = 'gmail' | 'outlook';
const LABEL = { gmail: 'Gmail', outlook: 'Outlook' } as const;

/** A fresh token from the native side when it can give one, else the stored one. */
async function tokenFor(provider: ImportProvider, email: string, stored: string): Promise<string> {
  if (!isDesktopShell()) return stored;
  try {
    const fresh = await native.refreshOauthToken(provider, email);
    return fresh.accessToken || stored;
  } catch {
    return stored;
  }
}

/** Reads the address book of the first connected account of the provider, at the build's configured origins. */
export async function fetchAddressBook(provider: ImportProvider, origins = { gmail: config.peopleApiBase, outlook: config.graphApiBase }): Promise<Result<ImportedEntry[]>> {
  const account = useAccountsStore.getState().connectedAccounts.find((a) => a.provider === provider);
  if (!account) return err('NO_ACCOUNT', T.noAccount(LABEL[provider]));
  const token = await tokenFor(provider, account.email, account.accessToken);
  const src = { token, origin: origins[provider] };
  return provider === 'gmail' ? readGmailContacts(src) : readOutlookContacts(src);
}

/** The contacts the chosen entries add: none for an address some contact already has, each address once. */
export function contactsFromImport(selected: readonly ImportedEntry[], existing: readonly Contact[]): Contact[] {
  const known = new Set(existing.flatMap((c) => c.channels.map((ch) => ch.email.toLowerCase())));
  const added: Contact[] = [];
  for (const e of selected) {
    const key = e.email.toLowerCase();
    if (known.has(key)) continue;
    known.add(key);
    added.push({
      name: e.name,
      channels: [{ provider: e.provider === 'outlook' ? 'outlook' : providerForAddress(e.email), email: e.email }],
      securityTier: null,
      isEnterprise: false,
      ...(e.photoUrl ? { photoUrl: e.photoUrl } : {}),
      source: 'imported',
    });
  }
  return added;
}
