import { useEffect, useRef, useState } from 'react';
import { isDesktopShell } from '../../../lib/bridge';
import type { InboxMessage } from '../../../stores/inbox-store';
import { searchEncryptedStore } from '../model/fts-query';

export const NATIVE_DEBOUNCE_MS = 200;
const INVALID_QUERY = 'Invalid search query: ';

export type NativeSearch = { available: boolean; results: InboxMessage[]; searching: boolean; error: string | null };

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

/**
 * The encrypted store's full-text search, 200 ms after the last change, of the query as the index's own
 * terms (`ftsQuery`); only the newest request's answer is kept. A query the engine rejects shows the
 * engine's own "Invalid search query: " text; any other failure just gives no hits.
 */
export function useNativeSearch(query: string): NativeSearch {
  const available = isDesktopShell();
  const [state, setState] = useState<Omit<NativeSearch, 'available'>>({ results: [], searching: false, error: null });
  const sequence = useRef(0);

  useEffect(() => {
    const seq = ++sequence.current;
    const q = query.trim();
    if (!available || q === '') {
      setState({ results: [], searching: false, error: null });
      return;
    }
    setState((s) => ({ ...s, searching: true }));
    const timer = setTimeout(() => {
      searchEncryptedStore(q, 50).then(
        (results) => seq === sequence.current && setState({ results, searching: false, error: null }),
        (e: unknown) => {
          if (seq !== sequence.current) return;
          const text = messageOf(e);
          console.warn('[Search] Native FTS5 query failed:', text);
          setState({ results: [], searching: false, error: text.startsWith(INVALID_QUERY) ? text : null });
        },
      );
    }, NATIVE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, available]);

  return { available, ...state };
}
