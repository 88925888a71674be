import { normalizeAddress, type Contact } from '../../contacts';
import { securityTier } from '../../../lib/tier';
import type { ConnectedAccount } from '../../accounts';

export type SendMode = 'secure' | 'regular';

/** 2 of up to 3 shares rebuild a message; from 4 shares on, 3 are needed. */
export const thresholdFor = (n: number): number => (n <= 3 ? 2 : 3);
export const contactMode = (contact: Contact): SendMode => (contact.channels.length >= 2 ? 'secure' : 'regular');

/** The recipients of a compose "To" text ("a@x, b@y"), each trimmed; empty pieces dropped. */
export const splitRecipients = (text: string): string[] =>
  text
    .split(/[,;]/)
    .map((a) => a.trim())
    .filter((a) => a !== '');

const ownAccount = (address: string, accounts: readonly ConnectedAccount[]) =>
  accounts.some((a) => a.email.toLowerCase() === normalizeAddress(address));

/** Writing to oneself with two or more accounts: the user's own accounts act as the contact. */
export function selfContact(accounts: readonly ConnectedAccount[]): Contact {
  return {
    name: accounts[0]?.email ?? 'Me',
    channels: accounts.map((a) => ({ provider: a.provider, email: a.email })),
    securityTier: securityTier(accounts.length),
    isEnterprise: false,
  };
}

/** The contact a message to `address` is secured for, if any. */
export function contactFor(address: string, lookup: (a: string) => Contact | undefined, accounts: readonly ConnectedAccount[]): Contact | undefined {
  const found = lookup(address);
  if (found) return found;
  if (accounts.length >= 2 && ownAccount(address, accounts)) return selfContact(accounts);
  return undefined;
}

export function getMode(address: string, lookup: (a: string) => Contact | undefined, accounts: readonly ConnectedAccount[]): SendMode {
  const contact = contactFor(address, lookup, accounts);
  return contact ? contactMode(contact) : 'regular';
}

export type Route =
  | { kind: 'secure'; address: string; contact: Contact }
  | { kind: 'held'; address: string }
  | { kind: 'regular'; addresses: string[] };

/**
 * How one compose "To" text travels. One recipient: secure to a contact with 2 or more channels, held for
 * an unknown address when the sender has 2 or more accounts, else regular. Several recipients: each one
 * with a secure road gets a send of their own; all others share one regular mail (never the held road,
 * which would put a share meant for one person in front of several).
 */
export function chooseRoutes(to: string, lookup: (a: string) => Contact | undefined, accounts: readonly ConnectedAccount[]): Route[] {
  const recipients = splitRecipients(to);
  if (recipients.length <= 1) {
    const address = recipients[0] ?? to.trim();
    const contact = contactFor(address, lookup, accounts);
    if (contact && contactMode(contact) === 'secure') return [{ kind: 'secure', address, contact }];
    if (!contact && accounts.length >= 2 && address.includes('@')) return [{ kind: 'held', address }];
    return [{ kind: 'regular', addresses: [address] }];
  }
  const routes: Route[] = [];
  const regular: string[] = [];
  for (const address of recipients) {
    const contact = contactFor(address, lookup, accounts);
    if (contact && contactMode(contact) === 'secure') routes.push({ kind: 'secure', address, contact });
    else regular.push(address);
  }
  if (regular.length > 0) routes.push({ kind: 'regular', addresses: regular });
  return routes;
}
