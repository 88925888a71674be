import type { Chip, ChipTier } from '../model/recipients';

const LOOK: Record<ChipTier, { colour: string; bars: number; label: string }> = {
  standard: { colour: '#9CA3AF', bars: 1, label: '' },
  blue: { colour: '#3B82F6', bars: 2, label: 'Secured' },
  green: { colour: '#10B981', bars: 3, label: 'Protected' },
  invite: { colour: '#F59E0B', bars: 0, label: 'Invite' },
};

const ROUTE_NAME: Record<ChipTier, string> = {
  standard: 'regular email',
  blue: 'secured, 2 shares',
  green: 'protected, 3 shares',
  invite: 'invitation to join Dorv',
};

function TierGlyph({ tier }: { tier: ChipTier }) {
  const { colour, bars } = LOOK[tier];
  if (bars === 0)
    return (
      <svg width="10" height="10" aria-hidden="true">
        <circle cx="5" cy="5" r="4" fill="none" stroke={colour} strokeDasharray="2 1.5" />
      </svg>
    );
  return (
    <svg width={bars * 4.5} height="10" aria-hidden="true">
      {Array.from({ length: bars }, (_, i) => (
        <rect key={i} x={i * 4.5} y={10 - (i + 1) * 3} width="2.5" height={(i + 1) * 3} fill={colour} />
      ))}
    </svg>
  );
}

/** One chip per recipient, showing the road the message will really take before anything is sent. */
export function RecipientChips({ chips, onRemove }: { chips: readonly Chip[]; onRemove(email: string): void }) {
  return (
    <>
      {chips.map((chip) => {
        const look = LOOK[chip.tier];
        return (
          <span
            key={chip.email}
            data-tier={chip.tier}
            title={`${chip.email}: ${ROUTE_NAME[chip.tier]}`}
            className="inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs"
            style={{ borderColor: look.colour, borderStyle: chip.tier === 'invite' ? 'dashed' : 'solid' }}
          >
            <TierGlyph tier={chip.tier} />
            <span>{chip.name}</span>
            {look.label && <span style={{ color: look.colour }}>{look.label}</span>}
            <button type="button" aria-label={`Remove ${chip.email}`} onClick={() => onRemove(chip.email)} className="ml-1 border-0 bg-transparent p-0 leading-none">
              ×
            </button>
          </span>
        );
      })}
    </>
  );
}
