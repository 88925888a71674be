import type { SearchFilter } from './memory-index';

export type ParsedQuery = {
  text: string;
  from?: string;
  to?: string;
  subject?: string;
  before?: string;
  after?: string;
  label?: string;
  hasAttachment?: true;
  isUnread?: true;
  isStarred?: true;
  isSent?: true;
  isDraft?: true;
  isRead?: true;
  isSecure?: true;
  exclude: string[];
};

const FLAGS: Array<[string, 'hasAttachment' | 'isUnread' | 'isStarred' | 'isSent' | 'isDraft' | 'isRead' | 'isSecure']> = [
  ['has:attachment', 'hasAttachment'],
  ['is:unread', 'isUnread'],
  ['is:starred', 'isStarred'],
  ['is:sent', 'isSent'],
  ['is:draft', 'isDraft'],
  ['is:read', 'isRead'],
  ['is:secure', 'isSecure'],
];
const VALUES = ['from', 'to', 'subject', 'before', 'after', 'label'] as const;

/** Splits a typed query into operators, exclusions and free words, left to right. */
export function parseSearchQuery(input: string): ParsedQuery {
  const q = input.trim();
  const lower = q.toLowerCase();
  const parsed: ParsedQuery = { text: '', exclude: [] };
  const free: string[] = [];
  let i = 0;
  const wordEnd = (from: number) => {
    const j = q.slice(from).search(/\s/);
    return j < 0 ? q.length : from + j;
  };
  scan: while (i < q.length) {
    if (/\s/.test(q[i]!)) {
      i += 1;
      continue;
    }
    for (const [op, field] of FLAGS) {
      const end = i + op.length;
      if (lower.startsWith(op, i) && (end === q.length || /\s/.test(q[end]!))) {
        parsed[field] = true;
        i = end;
        continue scan;
      }
    }
    for (const name of VALUES) {
      const op = `${name}:`;
      if (!lower.startsWith(op, i)) continue;
      let start = i + op.length;
      let value: string;
      if (q[start] === '"') {
        start += 1;
        const close = q.indexOf('"', start);
        value = close < 0 ? q.slice(start) : q.slice(start, close);
        i = close < 0 ? q.length : close + 1;
      } else {
        i = wordEnd(start);
        value = q.slice(start, i);
      }
      if (value !== '') parsed[name] = value;
      continue scan;
    }
    const end = wordEnd(i);
    const word = q.slice(i, end);
    i = end;
    if (word.startsWith('-') && word.length > 1) parsed.exclude.push(word.slice(1));
    else free.push(word);
  }
  parsed.text = free.join(' ');
  return parsed;
}

/** Whether the query uses any operator or exclusion (then it is a structured search, not a question). */
export function hasOperators(p: ParsedQuery): boolean {
  return Object.keys(p).some((k) => k !== 'text' && k !== 'exclude') || p.exclude.length > 0;
}

/** YYYY-MM-DD is local midnight of that day; other texts as the platform parses them; unparsable: none. */
export function parseQueryDate(value: string | undefined): number | undefined {
  if (value === undefined) return undefined;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const t = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])).getTime() : Date.parse(value);
  return Number.isFinite(t) ? t : undefined;
}

export function filterFromQuery(p: ParsedQuery): SearchFilter {
  const filter: SearchFilter = { limit: 50 };
  if (p.text) filter.text = p.text;
  if (p.exclude.length > 0) filter.excludeText = p.exclude.join(' ');
  if (p.from) filter.from = p.from;
  if (p.to) filter.to = p.to;
  if (p.subject) filter.subject = p.subject;
  if (p.label) filter.label = p.label;
  if (p.hasAttachment) filter.hasAttachments = true;
  if (p.isUnread) filter.isUnread = true;
  if (p.isRead) filter.isRead = true;
  if (p.isStarred) filter.isStarred = true;
  if (p.isSent) filter.isSent = true;
  if (p.isDraft) filter.isDraft = true;
  if (p.isSecure) filter.isSecure = true;
  const from = parseQueryDate(p.after);
  const to = parseQueryDate(p.before);
  if (from !== undefined) filter.dateFrom = from;
  if (to !== undefined) filter.dateTo = to;
  return filter;
}
