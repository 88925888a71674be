/** What the advanced-search panel asks for. */
export type AdvancedFields = {
  from: string;
  to: string;
  subject: string;
  hasWords: string;
  doesntHave: string;
  dateWithin: DateWithin;
  searchIn: SearchIn;
  hasAttachment: boolean;
};

export const DATE_WITHIN = [
  ['any', 'Any time', 0],
  ['1d', '1 day', 1],
  ['3d', '3 days', 3],
  ['1w', '1 week', 7],
  ['2w', '2 weeks', 14],
  ['1m', '1 month', 30],
  ['6m', '6 months', 180],
  ['1y', '1 year', 365],
] as const;
export type DateWithin = (typeof DATE_WITHIN)[number][0];

export const SEARCH_IN = [
  ['all', 'All Mail', ''],
  ['inbox', 'Inbox', 'label:inbox'],
  ['sent', 'Sent', 'is:sent'],
  ['starred', 'Starred', 'is:starred'],
  ['drafts', 'Drafts', 'is:draft'],
  ['secure', 'Secure only', 'is:secure'],
] as const;
export type SearchIn = (typeof SEARCH_IN)[number][0];

export const EMPTY_ADVANCED: AdvancedFields = { from: '', to: '', subject: '', hasWords: '', doesntHave: '', dateWithin: 'any', searchIn: 'all', hasAttachment: false };

const DAY_MS = 86_400_000;
const quoted = (v: string) => (/\s/.test(v) ? `"${v}"` : v);

/** The query text the panel's fields make, pieces in a fixed order joined by one blank; empty when nothing is asked. */
export function buildAdvancedQuery(f: AdvancedFields, now: number): string {
  const pieces: string[] = [];
  for (const [op, value] of [['from:', f.from], ['to:', f.to], ['subject:', f.subject]] as const) {
    const v = value.trim();
    if (v !== '') pieces.push(op + quoted(v));
  }
  if (f.hasWords.trim() !== '') pieces.push(f.hasWords.trim());
  for (const word of f.doesntHave.split(/\s+/)) if (word !== '') pieces.push(`-${word}`);
  const days = DATE_WITHIN.find(([id]) => id === f.dateWithin)?.[2] ?? 0;
  if (days > 0) pieces.push(`after:${new Date(now - days * DAY_MS).toISOString().slice(0, 10)}`);
  if (f.hasAttachment) pieces.push('has:attachment');
  const scope = SEARCH_IN.find(([id]) => id === f.searchIn)?.[2] ?? '';
  if (scope !== '') pieces.push(scope);
  return pieces.join(' ');
}
