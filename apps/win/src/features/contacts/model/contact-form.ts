import { providerForAddress, tierForChannels, type Contact } from '../stores/contacts-store';

export const MAX_FORM_ADDRESSES = 5;
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const isAddress = (text: string): boolean => text.trim().length <= 320 && ADDRESS.test(text.trim());

/** A prefilled name: "Ann Lee <ann@x.io>" keeps "Ann Lee"; "<ann@x.io>" keeps the bare address. */
export function prefillName(text: string): string {
  const t = text.trim();
  const named = /^(.*?)\s*<([^<>]*)>$/.exec(t);
  if (!named) return t;
  return named[1]!.trim() !== '' ? named[1]!.trim().replace(/^"(.*)"$/, '$1') : named[2]!.trim();
}

/** The contact the form saves, or null when it lacks a name or an address. */
export function contactFromForm(name: string, addresses: readonly string[], base?: Contact): Contact | null {
  const emails = addresses.map((a) => a.trim()).filter((a) => a !== '');
  if (name.trim() === '' || emails.length === 0) return null;
  const channels = emails.map((email) => ({ provider: providerForAddress(email), email }));
  return { ...(base ?? {}), name: name.trim(), channels, securityTier: tierForChannels(channels.length), isEnterprise: base?.isEnterprise ?? false };
}

/** First letters of the first two words, upper case. */
export function initialsOf(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => w[0] ?? '')
    .join('')
    .toUpperCase();
}

/** Provider photos are shown only over https; anything else gets initials. */
export function safePhotoUrl(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    return new URL(url).protocol === 'https:' ? url : undefined;
  } catch {
    return undefined;
  }
}
