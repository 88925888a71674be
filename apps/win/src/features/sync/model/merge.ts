import type { Contact } from '../../contacts';
import type { Label } from '../../../stores/labels-store';

const firstAddress = (c: Contact): string | undefined => c.channels[0]?.email.toLowerCase();

/**
 * Merges the local contact list into the server's. A local contact joins the server contact that has its
 * first address (any channel, any case): the local name wins only over an empty name or one that is just
 * that address, the longer channel list wins (the server's on a tie), the server's tier wins when it has one.
 * Result: the server's contacts in order (merged), then the local ones that matched none. A local contact
 * without channels is dropped.
 */
export function mergeContacts(local: readonly Contact[], server: readonly Contact[]): Contact[] {
  const merged = server.map((c) => ({ ...c }));
  const byAddress = new Map<string, number>();
  merged.forEach((c, i) => {
    for (const ch of c.channels) if (!byAddress.has(ch.email.toLowerCase())) byAddress.set(ch.email.toLowerCase(), i);
  });
  const unmatched: Contact[] = [];
  for (const mine of local) {
    const address = firstAddress(mine);
    if (address === undefined) continue;
    const at = byAddress.get(address);
    if (at === undefined) {
      unmatched.push(mine);
      continue;
    }
    const theirs = merged[at]!;
    const name = mine.name !== '' && (theirs.name === '' || theirs.name.toLowerCase() === address) ? mine.name : theirs.name;
    const channels = mine.channels.length > theirs.channels.length ? mine.channels : theirs.channels;
    const securityTier = theirs.securityTier ?? mine.securityTier;
    merged[at] = { ...theirs, name, channels, securityTier };
  }
  return [...merged, ...unmatched];
}

/**
 * Merges the local labels into the server's: the same identifier keeps the server's entry with the local
 * colour (the server's when the local one is empty); a local label whose name is already there (any case)
 * is dropped; any other local label is added.
 */
export function mergeLabels(local: readonly Label[], server: readonly Label[]): Label[] {
  const out = server.map((l) => ({ ...l }));
  for (const mine of local) {
    const same = out.findIndex((l) => l.id === mine.id);
    if (same >= 0) {
      out[same] = { ...out[same]!, color: mine.color !== '' ? mine.color : out[same]!.color };
      continue;
    }
    if (out.some((l) => l.name.toLowerCase() === mine.name.toLowerCase())) continue;
    out.push(mine);
  }
  return out;
}
