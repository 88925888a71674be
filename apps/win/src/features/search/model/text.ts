/** Text helpers of the in-memory index: tag stripping, shortening, keywords (stems) and entities. */

export function stripTags(html: string): string {
  return html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
}

export function shorten(text: string, n: number): string {
  const t = text.replace(/\s+/g, ' ').trim();
  return t.length <= n ? t : `${t.slice(0, n).trimEnd()}...`;
}

const INDEX_STOP_WORDS = new Set(
  (
    'the a an is are was were be been being have has had do does did will would could should may might shall can to of in for on at by ' +
    'with from as into through about up out if or and but not no so its it this that these those he she they we you i me my his her our ' +
    'their your am also just than very too any each all both few more most other some such only own same here there when where why how ' +
    'what which who whom then once now before after during while above below between under over again further get got let make made much ' +
    'many well back even still way take come going know see think look want give use find tell ask work seem feel try leave call keep put ' +
    'run say said new old high long little big great good right like need help thing things'
  ).split(' '),
);

/** Words a searcher types around what they look for ("show me the invoice"); they filter nothing. */
export const QUERY_STOP_WORDS = new Set(
  (
    'a an the this that these those my your our his her its their some any all every each i me you he she it we they who what which whom ' +
    'whose in on at to for of with by from up out about into over after before between under and but or so if as than then not no is are ' +
    'was were be been being have has had having do does did doing can could would should will shall may might must show find get give ' +
    'search look display list pull bring check open locate retrieve please thanks hey hi hello say said tell told ask asked email emails ' +
    'message messages mail mails thread threads conversation conversations'
  ).split(' '),
);

/** The words the full-text index keeps of a text: runs of letters and digits, lower-cased ("meeting?" is "meeting"). */
export const tokensOf = (text: string): string[] => text.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? [];

/** One free term of a typed query: its text as typed, the index's words of it, and its kind. */
export type QueryTerm = { text: string; tokens: string[]; phrase: boolean; prefix: boolean };

/**
 * The free words of a typed query as both searches take them: a "quoted run" is one phrase, every other
 * word one term, a word ending in "*" a prefix; a term without a letter or digit (a lone "?") is none.
 * Words that only frame a request ("when", "is", "the") are skipped while others remain. Phrases come first.
 */
export function queryTerms(text: string): QueryTerm[] {
  const phrases: QueryTerm[] = [];
  const words: QueryTerm[] = [];
  for (const [, phrase, word] of text.matchAll(/"([^"]*)"|(\S+)/g)) {
    const typed = phrase ?? word ?? '';
    const tokens = tokensOf(typed);
    if (tokens.length === 0) continue;
    if (phrase !== undefined) phrases.push({ text: typed, tokens, phrase: true, prefix: false });
    else words.push({ text: typed, tokens, phrase: false, prefix: /^[^*]*[\p{L}\p{N}]\*$/u.test(typed) });
  }
  const kept = words.filter((w) => !QUERY_STOP_WORDS.has(w.text.toLowerCase()));
  return [...phrases, ...(kept.length > 0 || phrases.length > 0 ? kept : words)];
}

const SUFFIXES = ['tion', 'ment', 'ness', 'able', 'ible', 'less', 'ize', 'ise', 'ous', 'ive', 'ful', 'ing', 'est', 'ely', 'ed', 'er', 'ly'];

/** Removes the first listed suffix the word ends with, when at least 3 characters remain. */
export function stem(word: string): string {
  const suffix = SUFFIXES.find((s) => word.endsWith(s));
  return suffix && word.length - suffix.length >= 3 ? word.slice(0, -suffix.length) : word;
}

/** Distinct stems of the words of 3 or more letters that are not stop words, in first-seen order. */
export function keywordsOf(text: string): string[] {
  const seen = new Set<string>();
  for (const word of text.toLowerCase().replace(/[^a-z0-9\s]/g, ' ').split(/\s+/)) {
    if (word.length < 3 || INDEX_STOP_WORDS.has(word)) continue;
    seen.add(stem(word));
  }
  return [...seen];
}

export type EntityType = 'email' | 'url' | 'amount' | 'date' | 'person' | 'organization';
export type Entity = { type: EntityType; value: string; position: number };

const MONTHS = 'January|February|March|April|May|June|July|August|September|October|November|December';
const RULES: Array<[EntityType, RegExp]> = [
  ['email', /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g],
  ['url', /https?:\/\/[^\s<>"{}|\\^`[\]]+/g],
  ['amount', /[$€£¥][\d,]+(?:\.\d{1,2})?[KMBkmb]?/g],
  ['date', /\d{1,2}\/\d{1,2}\/\d{4}/g],
  ['date', /\d{4}-\d{2}-\d{2}/g],
  ['date', new RegExp(`(?:${MONTHS})\\s+\\d{1,2}(?:,?\\s*\\d{4})?`, 'gi')],
  ['date', /(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\s+\d{1,2}(?:,?\s*\d{4})?/g],
];
const NAME_RUN = /\b([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)\b/g;
const LEAD_WORDS = new Set(
  'contact please dear hello meet call email forward reply send check review find need want like just also here there then after before between'.split(' '),
);

export function extractEntities(text: string): Entity[] {
  const found: Entity[] = [];
  for (const [type, rule] of RULES) {
    for (const m of text.matchAll(rule)) found.push({ type, value: m[0], position: m.index });
  }
  for (const m of text.matchAll(NAME_RUN)) {
    const words = m[1]!.split(/\s+/);
    while (words.length > 0 && LEAD_WORDS.has(words[0]!.toLowerCase())) words.shift();
    if (words.length < 2) continue;
    found.push({ type: words.length === 2 ? 'person' : 'organization', value: words.join(' '), position: m.index });
  }
  return found;
}
