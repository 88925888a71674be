/**
 * Recent assistant answers by question: at most 50, each fresh for 15 minutes. Word order and case do not
 * matter ("budget Ann" and "ann budget" share an entry).
 */
export const ANSWER_CACHE_SIZE = 50;
export const ANSWER_CACHE_TTL_MS = 900_000;

export const cacheKey = (query: string): string =>
  query
    .toLowerCase()
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '')
    .sort()
    .join(' ');

export class AnswerCache<T> {
  // A Map keeps insertion order: the first key is the oldest entry.
  private readonly entries = new Map<string, { response: T; timestamp: number }>();

  constructor(private readonly now: () => number = Date.now) {}

  /** A fresh entry moves to the newest position; a stale one is deleted and misses. */
  get(key: string): T | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    this.entries.delete(key);
    if (this.now() - entry.timestamp > ANSWER_CACHE_TTL_MS) return undefined;
    this.entries.set(key, entry);
    return entry.response;
  }

  set(key: string, response: T): void {
    this.entries.delete(key);
    if (this.entries.size >= ANSWER_CACHE_SIZE) {
      const oldest = this.entries.keys().next();
      if (!oldest.done) this.entries.delete(oldest.value);
    }
    this.entries.set(key, { response, timestamp: this.now() });
  }

  get size(): number {
    return this.entries.size;
  }
}
