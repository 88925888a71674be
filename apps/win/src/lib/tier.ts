import type { SecurityTier } from '../stores/inbox-store';

/** Tier from a number of addresses, channels or shares: 3 or more "green", 2 "blue", else none (gray). */
export const securityTier = (count: number): SecurityTier => (count >= 3 ? 'green' : count === 2 ? 'blue' : null);

export const TIER_LABELS = { green: 'Protected', blue: 'Secured', gray: 'Standard' } as const;
