import type { SecurityTier } from '../stores/inbox-store';

export const TIER_COLOR = { blue: '#3B82F6', green: '#10B981', none: '#6B7280' } as const;
export const PRIORITY_COLOR = '#F59E0B';

export const tierColor = (tier: SecurityTier): string => (tier ? TIER_COLOR[tier] : TIER_COLOR.none);

export const TIER_BADGE: Record<'blue' | 'green' | 'none', { text: string; title: string }> = {
  blue: { text: 'Secured', title: 'Secured — 2-of-2 threshold' },
  green: { text: 'Protected', title: 'Protected — 2-of-3 fault tolerant' },
  none: { text: 'Standard', title: 'Standard — regular email' },
};

export const tierBadge = (tier: SecurityTier) => TIER_BADGE[tier ?? 'none'];
