import { native } from '../../../lib/native-commands';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { parseSearchQuery, type ParsedQuery } from './query';
import { hitsToItems } from './result-items';
import { queryTerms, tokensOf } from './text';

/**
 * A text as one string of the index's query language: in double quotes, its own double quotes doubled.
 * Nothing inside a string is syntax, so "?", "*", "-", ":", "^", "(" and quotes the user typed only part
 * words, as the index's tokenizer parts them in the mail itself.
 */
const quoted = (text: string) => `"${text.replaceAll('"', '""')}"`;

/** Whether a text holds a word the index keeps (a letter or a digit); a lone "?" matches nothing. */
const hasWord = (text: string) => tokensOf(text).length > 0;

const FROM_COLUMNS = '{from_name from_email}';

/** Operators only the page's own filters answer: the index holds no recipients, dates, labels or flags. */
const PAGE_ONLY: ReadonlyArray<keyof ParsedQuery> = ['to', 'before', 'after', 'label', 'hasAttachment', 'isUnread', 'isStarred', 'isSent', 'isDraft', 'isRead', 'isSecure'];

/** The free terms (`queryTerms`, which the in-memory search reads too) in the index's query language. */
const freeTerms = (text: string): string[] => queryTerms(text).map((t) => (t.prefix ? `${quoted(t.text.slice(0, -1))} *` : quoted(t.text)));

/**
 * The encrypted store's full-text query for what the user typed, or null when the index cannot answer it
 * (then only the in-memory search runs). The page's operators keep their meaning: free words and "quoted
 * phrases" must all occur, from: and subject: look in those fields, -word excludes; to:, dates, labels and
 * the is:/has: flags are not in the index, so a query with any of them is left to the in-memory search,
 * as is one that only excludes.
 */
export function ftsQuery(text: string): string | null {
  const parsed = parseSearchQuery(text);
  if (PAGE_ONLY.some((k) => parsed[k] !== undefined)) return null;
  const terms = freeTerms(parsed.text);
  if (parsed.from !== undefined && hasWord(parsed.from)) terms.push(`${FROM_COLUMNS} : ${quoted(parsed.from)}`);
  if (parsed.subject !== undefined && hasWord(parsed.subject)) terms.push(`subject : ${quoted(parsed.subject)}`);
  if (terms.length === 0) return null;
  const excluded = parsed.exclude.filter(hasWord).map((w) => ` NOT ${quoted(w)}`);
  return excluded.length === 0 ? terms.join(' ') : `(${terms.join(' ')})${excluded.join('')}`;
}

/** The encrypted store's hits for a typed query, as list items (none when the index cannot answer it). */
export async function searchEncryptedStore(text: string, limit: number): Promise<InboxMessage[]> {
  const query = ftsQuery(text);
  if (query === null) return [];
  return hitsToItems(await native.searchMessages(query, limit), useInboxStore.getState().messages);
}
