import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { searchEncryptedStore } from './fts-query';
import { searchInMemory } from './memory-search';

export const HEADER_DEBOUNCE_MS = 300;
export const NATIVE_LIMIT = 50;

export type HeaderSearchState = { query: string; results: InboxMessage[]; isSearching: boolean; totalResults: number };
export const IDLE: HeaderSearchState = { query: '', results: [], isSearching: false, totalResults: 0 };

export type HeaderSearchDeps = {
  desktop: boolean;
  messages(): readonly InboxMessage[];
  nativeSearch(query: string, limit: number): Promise<InboxMessage[]>;
};

export const defaultHeaderDeps = (desktop: boolean): HeaderSearchDeps => ({
  desktop,
  messages: () => useInboxStore.getState().messages,
  nativeSearch: searchEncryptedStore,
});

/**
 * The header's live search: every keystroke publishes the query as searching and restarts a 300 ms timer;
 * when it fires the in-memory results are published, and on the desktop the encrypted store's hits that are
 * not listed yet are appended. Only the newest query's answers are published. The native side gets the
 * query as the index's own terms (`ftsQuery`); a query it cannot answer or rejects keeps the in-memory results.
 * Mail that arrives while a query stands (a first sync, a poll) is searched too: `refresh` runs the standing
 * query again after the same quiet time, without blanking the results it already shows.
 */
export class HeaderSearch {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private sequence = 0;
  private standing = '';

  constructor(
    private readonly publish: (state: HeaderSearchState) => void,
    private readonly deps: HeaderSearchDeps,
  ) {}

  search(text: string): void {
    const seq = ++this.sequence;
    this.cancelTimer();
    this.standing = text;
    if (text.trim() === '') return this.publish({ ...IDLE, query: text });
    this.publish({ query: text, results: [], isSearching: true, totalResults: 0 });
    this.schedule(text, seq);
  }

  /** The mailbox changed: search the standing query again, unless one is already due to run. */
  refresh(): void {
    if (this.standing.trim() === '' || this.timer) return;
    this.schedule(this.standing, ++this.sequence);
  }

  clear(): void {
    this.sequence += 1;
    this.standing = '';
    this.cancelTimer();
    this.publish(IDLE);
  }

  /** Another part of the page took the query over: nothing of the typed one is searched or published again. */
  forget(): void {
    this.sequence += 1;
    this.standing = '';
    this.cancelTimer();
  }

  private schedule(text: string, seq: number): void {
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(text, seq);
    }, HEADER_DEBOUNCE_MS);
  }

  private cancelTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private async run(text: string, seq: number): Promise<void> {
    const memory = searchInMemory(text, this.deps.messages());
    if (!this.deps.desktop) return this.publish({ query: text, results: memory.results, isSearching: false, totalResults: memory.total });
    this.publish({ query: text, results: memory.results, isSearching: true, totalResults: memory.total });
    try {
      const hits = await this.deps.nativeSearch(text.trim(), NATIVE_LIMIT);
      if (seq !== this.sequence) return;
      const listed = new Set(memory.results.map((m) => m.id));
      const merged = [...memory.results, ...hits.filter((h) => !listed.has(h.id))];
      this.publish({ query: text, results: merged, isSearching: false, totalResults: merged.length });
    } catch (error) {
      if (seq !== this.sequence) return;
      console.warn('[Search] Native FTS5 query failed:', error instanceof Error ? error.message : String(error));
      this.publish({ query: text, results: memory.results, isSearching: false, totalResults: memory.total });
    }
  }
}
