import { normalizeAddress, type Contact, type ContactChannel } from '../../contacts';
import { securityTier } from '../../../lib/tier';
import type { ConnectedAccount } from '../../accounts';

export type SendMode = 'secure' | 'regular';

/** One share's road: the recipient's channel it goes to and the user's account it leaves through. */
export type ShareRoad = { channel: ContactChannel; account: ConnectedAccount };

/**
 * The roads of a secure message to a contact, in the order of the contact's channels: each channel gets the
 * first connected account of its provider not yet taken, else any account not yet taken. Every share leaves
 * through an account of its own: two shares through one account would put both in front of one provider,
 * which could then rebuild the message. Channels of an unsupported kind, or left without an account, get none.
 */
export function shareRoads(channels: readonly ContactChannel[], accounts: readonly ConnectedAccount[]): ShareRoad[] {
  const usable = channels.filter((c) => c.provider !== 'imap');
  const taken = new Set<ConnectedAccount>();
  const chosen = new Map<ContactChannel, ConnectedAccount>();
  const take = (channel: ContactChannel, fits: (a: ConnectedAccount) => boolean) => {
    const account = accounts.find((a) => !taken.has(a) && fits(a));
    if (!account) return;
    taken.add(account);
    chosen.set(channel, account);
  };
  for (const channel of usable) take(channel, (a) => a.provider === channel.provider);
  for (const channel of usable) if (!chosen.has(channel)) take(channel, () => true);
  return usable.flatMap((channel) => {
    const account = chosen.get(channel);
    return account ? [{ channel, account }] : [];
  });
}

/** A contact can be written to securely when at least two shares find roads of their own. */
const securable = (contact: Contact, accounts: readonly ConnectedAccount[]) => shareRoads(contact.channels, accounts).length >= 2;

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
  return contact && securable(contact, accounts) ? 'secure' : 'regular';
}

export type Route =
  | { kind: 'secure'; address: string; contact: Contact }
  | { kind: 'held'; address: string }
  | { kind: 'regular'; addresses: string[] };

/**
 * How one compose "To" text travels. One recipient: secure to a contact whose shares find 2 or more roads of
 * their own (`shareRoads`), held for
 * an unknown address when the sender has 2 or more accounts, else regular. Several recipients: each one
 * with a secure road gets a send of their own; all others share one regular mail (never the held road,
 * which would put a share meant for one person in front of several).
 */
export function chooseRoutes(to: string, lookup: (a: string) => Contact | undefined, accounts: readonly ConnectedAccount[]): Route[] {
  const recipients = splitRecipients(to);
  if (recipients.length <= 1) {
    const address = recipients[0] ?? to.trim();
    const contact = contactFor(address, lookup, accounts);
    if (contact && securable(contact, accounts)) return [{ kind: 'secure', address, contact }];
    if (!contact && accounts.length >= 2 && address.includes('@')) return [{ kind: 'held', address }];
    return [{ kind: 'regular', addresses: [address] }];
  }
  const routes: Route[] = [];
  const regular: string[] = [];
  for (const address of recipients) {
    const contact = contactFor(address, lookup, accounts);
    if (contact && securable(contact, accounts)) routes.push({ kind: 'secure', address, contact });
    else regular.push(address);
  }
  if (regular.length > 0) routes.push({ kind: 'regular', addresses: regular });
  return routes;
}
