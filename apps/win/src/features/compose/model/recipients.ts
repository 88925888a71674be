import { chooseRoutes, shareRoads, splitRecipients } from '../../mail';
import type { Contact } from '../../contacts';
import type { ConnectedAccount } from '../../accounts';

/** How a recipient is reached: regular mail, split over two or three providers, or an invitation with held shares. */
export type ChipTier = 'standard' | 'blue' | 'green' | 'invite';
export type Chip = { email: string; name: string; tier: ChipTier };

export type RouteWorld = { lookup: (address: string) => Contact | undefined; accounts: readonly ConnectedAccount[] };

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const isAddress = (text: string): boolean => ADDRESS.test(text.trim());

/**
 * The tier a recipient's chip shows is the road the send pipeline will really take for that address alone:
 * a chip never says "Secured" or "Invite" for someone who will get regular mail.
 */
export function routeTier(address: string, world: RouteWorld): ChipTier {
  const [route] = chooseRoutes(address, world.lookup, world.accounts);
  if (!route || route.kind === 'regular') return 'standard';
  if (route.kind === 'held') return 'invite';
  // One share per road: three roads make a protected message, two a secured one.
  return shareRoads(route.contact.channels, world.accounts).length >= 3 ? 'green' : 'blue';
}

/** A chip for a typed address: the known contact's first address and name, else the local part as name. */
export function chipFor(address: string, world: RouteWorld): Chip {
  const trimmed = address.trim();
  const contact = world.lookup(trimmed);
  const email = contact?.channels[0]?.email ?? trimmed;
  return { email, name: contact?.name ?? trimmed.split('@')[0] ?? trimmed, tier: routeTier(email, world) };
}

/** Adds a chip unless its address is already there; chips of one window have distinct addresses. */
export function addChip(chips: readonly Chip[], chip: Chip): Chip[] {
  const key = chip.email.toLowerCase();
  return chips.some((c) => c.email.toLowerCase() === key) ? [...chips] : [...chips, chip];
}

const SINGLE: Record<ChipTier, string> = {
  standard: 'Sending as regular email',
  blue: 'Sending secured — 2 shares across 2 providers',
  green: 'Sending protected — 3 shares across 3 providers',
  invite: 'Recipient will be asked to join Dorv',
};
const SAME: Record<ChipTier, string> = {
  standard: 'Sending as regular email',
  blue: 'Sending secured (2 shares each)',
  green: 'Sending protected (3 shares each)',
  invite: 'Recipients will be asked to join Dorv',
};
const COUNTED: Array<[ChipTier, string]> = [
  ['standard', ' regular'],
  ['blue', ' secured (2 shares)'],
  ['green', ' protected (3 shares)'],
  ['invite', ' invite'],
];

/** The line under the chips that says how the message will travel. */
export function routeSummary(tiers: readonly ChipTier[]): string {
  if (tiers.length === 0) return '';
  if (tiers.length === 1) return SINGLE[tiers[0]!];
  if (tiers.every((t) => t === tiers[0])) return SAME[tiers[0]!];
  return COUNTED.map(([tier, label]) => [tiers.filter((t) => t === tier).length, label] as const)
    .filter(([n]) => n > 0)
    .map(([n, label]) => `${n}${label}`)
    .join(' · ');
}

export type SenderTier = 'standard' | 'blue' | 'green' | null;

/** The window's badge: the strongest secured road among the recipients; no badge before an address is typed. */
export function senderTier(tiers: readonly ChipTier[]): SenderTier {
  if (tiers.length === 0) return null;
  if (tiers.includes('green')) return 'green';
  if (tiers.includes('blue')) return 'blue';
  return 'standard';
}

/** Every address of a comma-separated field, trimmed. */
export const fieldAddresses = (text: string): string[] => splitRecipients(text);
