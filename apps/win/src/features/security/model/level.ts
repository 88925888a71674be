export type Level = { name: 'Protected' | 'Secured' | 'Standard'; colour: string; threshold: string; description: string };

/** The protection level a number of connected addresses gives. */
export function protectionLevel(addresses: number): Level {
  if (addresses >= 3)
    return {
      name: 'Protected',
      colour: '#10B981',
      threshold: '2-of-3 threshold',
      description: 'Your messages are split across 3 independent providers. Even if one goes down, your messages are still deliverable and readable.',
    };
  if (addresses === 2)
    return {
      name: 'Secured',
      colour: '#3B82F6',
      threshold: '2-of-2 threshold',
      description: 'Your messages are split across 2 providers. No single provider can read them. Add a third address for fault tolerance.',
    };
  return { name: 'Standard', colour: '#9CA3AF', threshold: 'No threshold', description: 'Connect email accounts to enable split-channel security.' };
}

export type Step = { count: number; label: string; caption: string; filled: boolean; current: boolean; colour: string };

export function levelSteps(addresses: number): Step[] {
  return [
    { count: 1, label: '1 address', caption: 'No security', colour: '#9CA3AF' },
    { count: 2, label: '2 addresses', caption: 'Secured', colour: '#3B82F6' },
    { count: 3, label: '3 addresses', caption: 'Secured + fault tolerant', colour: '#10B981' },
  ].map((s) => ({ ...s, filled: addresses >= s.count, current: addresses === s.count || (s.count === 3 && addresses > 3) }));
}

export const addressCount = (n: number): string => `${n} ${n === 1 ? 'address' : 'addresses'}`;

const MARKS: Record<string, { letter: string; colour: string }> = {
  gmail: { letter: 'G', colour: '#EF4444' },
  outlook: { letter: 'O', colour: '#3B82F6' },
  yahoo: { letter: 'Y', colour: '#8B5CF6' },
};
export const providerMark = (provider: string) => MARKS[provider] ?? { letter: (provider[0] ?? '?').toUpperCase(), colour: '#6B7280' };

/** The version the page reports when the shell cannot tell it. */
export const BUILT_IN_VERSION = '0.1.42-alpha';

export const UPDATE_TEXTS = {
  browserOnly: 'Updates are only available in the desktop app.',
  available: (version: string | undefined) => `Update available: v${version || 'new'}`,
  latest: 'You are on the latest version.',
  failed: 'Could not check for updates.',
};
