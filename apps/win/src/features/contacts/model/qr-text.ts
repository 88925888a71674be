import { err, ok, type Result } from '../../../lib/result';
import { providerForAddress, tierForChannels, type Contact, type ContactChannel, type ContactProvider } from '../stores/contacts-store';
import { isAddress } from './contact-form';

export const MAX_QR_TEXT_CHARS = 4_000;
export const MAX_NAME_CHARS = 200;
export const MAX_CHANNELS = 5;
export const NOT_A_CONTACT = 'This QR text is not a Dorv contact.';
const PROVIDERS: readonly ContactProvider[] = ['gmail', 'outlook', 'yahoo'];

/** The text a contact's QR code carries: its name and channels, nothing else. */
export function contactQrText(contact: Pick<Contact, 'name' | 'channels'>): string {
  return JSON.stringify({ name: contact.name, channels: contact.channels.map((c) => ({ provider: c.provider, email: c.email })) });
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * A scanned or pasted QR text back into a new contact. Read strictly: a name, 1 to 5 distinct addresses;
 * an unknown provider is taken from the address's domain instead of trusted.
 */
export function parseContactQrText(text: string): Result<Contact> {
  if (text.length > MAX_QR_TEXT_CHARS) return err('INVALID_QR', NOT_A_CONTACT);
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return err('INVALID_QR', NOT_A_CONTACT);
  }
  if (!isObject(value) || typeof value.name !== 'string' || !Array.isArray(value.channels)) return err('INVALID_QR', NOT_A_CONTACT);
  const name = value.name.trim();
  if (name === '' || name.length > MAX_NAME_CHARS) return err('INVALID_QR', NOT_A_CONTACT);
  const channels: ContactChannel[] = [];
  for (const c of value.channels) {
    if (!isObject(c) || typeof c.email !== 'string' || !isAddress(c.email)) return err('INVALID_QR', NOT_A_CONTACT);
    const email = c.email.trim();
    if (channels.some((x) => x.email.toLowerCase() === email.toLowerCase())) continue;
    const provider = PROVIDERS.includes(c.provider as ContactProvider) ? (c.provider as ContactProvider) : providerForAddress(email);
    channels.push({ provider, email });
  }
  if (channels.length === 0 || channels.length > MAX_CHANNELS) return err('INVALID_QR', NOT_A_CONTACT);
  return ok({ name, channels, securityTier: tierForChannels(channels.length), isEnterprise: false });
}
