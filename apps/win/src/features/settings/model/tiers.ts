/** The security level a number of connected addresses gives. */
export function tierDescription(addresses: number): string {
  if (addresses >= 3) return 'Protected — 2-of-3 fault tolerant';
  if (addresses === 2) return 'Secured — 2-of-2 threshold';
  return 'Standard — regular email';
}

export const accountCount = (n: number): string => `${n} ${n === 1 ? 'account' : 'accounts'}`;

/** What disconnecting one account does to the level, in the words of the confirmation dialog. */
export function disconnectWarning(addresses: number, isPrimary: boolean): string {
  if (isPrimary) return 'This is your primary Dorv identity. Disconnecting removes your account and all data.';
  return `Disconnecting this account will reduce your security level from "${tierDescription(addresses)}" to "${tierDescription(addresses - 1)}".`;
}

/** Sizes with base 1024 and one decimal. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

export type UsageLevel = { percent: number; colour: 'red' | 'yellow' | 'emerald' };

export function usageLevel(totalBytes: number, capBytes: number): UsageLevel {
  const percent = capBytes > 0 ? Math.min((totalBytes / capBytes) * 100, 100) : 0;
  return { percent, colour: percent > 90 ? 'red' : percent > 70 ? 'yellow' : 'emerald' };
}

/** The slider's start: the stored cap in whole gigabytes, 10 when none is known; always within 1 to 50. */
export const sliderStartGb = (capMb: number): number => (capMb > 0 ? Math.min(50, Math.max(1, Math.round(capMb / 1024))) : 10);
