import { tierForChannels, type Contact, type ContactChannel } from '../../contacts';
import type { Label } from '../../../stores/labels-store';

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const PROVIDERS = ['gmail', 'outlook', 'yahoo', 'imap'];
const MAX_ITEMS = 10_000;

function parseChannel(v: unknown): ContactChannel | null {
  if (!isObject(v) || typeof v.email !== 'string' || v.email === '' || !PROVIDERS.includes(v.provider as string)) return null;
  return { provider: v.provider as ContactChannel['provider'], email: v.email };
}

/** One contact from a server copy; its tier follows its channels, as when the list is restored from disk. */
export function parseContact(v: unknown): Contact | null {
  if (!isObject(v) || typeof v.name !== 'string' || !Array.isArray(v.channels)) return null;
  const channels = v.channels.map(parseChannel).filter((c): c is ContactChannel => c !== null);
  const contact: Contact = { name: v.name, channels, securityTier: tierForChannels(channels.length), isEnterprise: v.isEnterprise === true };
  if (typeof v.photoUrl === 'string' && v.photoUrl.startsWith('https://')) contact.photoUrl = v.photoUrl;
  if (v.source === 'imported') contact.source = 'imported';
  if (typeof v.enterpriseNotice === 'string') contact.enterpriseNotice = v.enterpriseNotice;
  return contact;
}

/** A contact list from a server copy, or null when the copy holds no list. Entries that are no contact are left out. */
export function parseContacts(value: unknown): Contact[] | null {
  if (!Array.isArray(value)) return null;
  return value.slice(0, MAX_ITEMS).map(parseContact).filter((c): c is Contact => c !== null);
}

/** A label list from a server copy, or null when the copy holds no list. */
export function parseLabels(value: unknown): Label[] | null {
  if (!Array.isArray(value)) return null;
  const out: Label[] = [];
  for (const v of value.slice(0, MAX_ITEMS)) {
    if (!isObject(v) || typeof v.id !== 'string' || typeof v.name !== 'string') continue;
    const label: Label = { id: v.id, name: v.name, color: typeof v.color === 'string' ? v.color : '' };
    if (typeof v.gmailId === 'string') label.gmailId = v.gmailId;
    if (typeof v.outlookId === 'string') label.outlookId = v.outlookId;
    out.push(label);
  }
  return out;
}
