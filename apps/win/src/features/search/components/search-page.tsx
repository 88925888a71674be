import { useEffect, useMemo, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router';
import { Icon } from '../../../components/icons';
import { relativeTime } from '../../../lib/relative-time';
import { senderName } from '../../../lib/sender-name';
import { tierColor } from '../../../lib/tier-style';
import type { InboxMessage } from '../../../stores/inbox-store';
import { AssistantPanel, clearResponse, useAiEngine, useAssistantStore } from '../../ai';
import { useAiAnswer } from '../hooks/use-ai-answer';
import { useMemorySearch, type EntityChoice } from '../hooks/use-memory-search';
import { useNativeSearch } from '../hooks/use-native-search';
import { openResultPath } from '../model/open-result';
import { useSearchStore } from '../search-store';
import { T } from '../texts';
import { EntityPanel } from './entity-panel';

/** `/app/search`: the in-memory index and, on the desktop, the encrypted store's full-text search. */
export function SearchPage() {
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const [query, setQuery] = useState(() => params.get('q') ?? useSearchStore.getState().query);
  const [entity, setEntity] = useState<EntityChoice>(null);
  const [showEntities, setShowEntities] = useState(false);
  const [aiOn, setAiOn] = useState(false);
  const [tab, setTab] = useState<'secured' | 'all'>('all');
  const engine = useAiEngine();

  const memory = useMemorySearch(query, entity);
  const nativeSearch = useNativeSearch(entity ? '' : query);
  const useNative = nativeSearch.available && nativeSearch.results.length > 0;
  const results = useNative ? nativeSearch.results : memory.results;
  const total = useNative ? nativeSearch.results.length : memory.total;
  const searching = nativeSearch.searching;
  const ai = useAiAnswer(aiOn, query, results);
  const intent = useSearchStore((s) => s.searchIntent);
  const assistant = useAssistantStore((s) => s.lastResponse);
  const assistantBusy = assistant !== null && (assistant.text !== '' || assistant.isStreaming === true);

  // The page's query goes to the store when it changes; its results only while the store still holds
  // that query. A search cleared from the header (which then leaves this page) must not come back with
  // an answer that arrives in between.
  useEffect(() => useSearchStore.getState().setQuery(query.trim()), [query]);
  useEffect(() => {
    const s = useSearchStore.getState();
    if (s.query !== query.trim()) return;
    s.setResults(results, total);
    s.setSearching(searching);
  }, [query, results, total, searching]);

  // A product question lists no mail; a mail question with no hits of its own lists the assistant's sources.
  const shownResults = useMemo(
    () => (intent === 'product_help' ? [] : results.length > 0 ? results : (assistant?.sourceMessages ?? [])),
    [intent, results, assistant],
  );
  const listed = useMemo(
    () => (nativeSearch.available && tab === 'secured' ? shownResults.filter((m) => m.securityTier !== null) : shownResults),
    [shownResults, tab, nativeSearch.available],
  );
  const securedCount = shownResults.filter((m) => m.securityTier !== null).length;
  const q = query.trim();
  // A question about the product searches no mail: the full-text engine refusing its punctuation ("?"
  // and the like) says nothing to the person who asked it.
  const productQuestion = intent === 'product_help';

  const edit = (text: string) => {
    setQuery(text);
    setEntity(null);
    // A query typed here is a search of the mail, whatever the header last asked.
    useSearchStore.getState().setSearchIntent(null);
    if (text.trim() === '') clearResponse();
    setParams(text.trim() === '' ? {} : { q: text }, { replace: true });
  };
  const open = (item: InboxMessage) => void navigate(openResultPath(item));

  return (
    <section className="mx-auto flex w-full max-w-3xl flex-col gap-4 overflow-y-auto p-6">
      <Link to="/app" className="inline-flex items-center gap-1 text-sm no-underline hover:underline">
        ← {T.back}
      </Link>
      <div>
        <p className="m-0 text-xs font-semibold uppercase tracking-wider text-muted">{T.eyebrow}</p>
        <h1 className="m-0 text-2xl font-semibold">{T.heading}</h1>
      </div>
      <div className="flex h-11 items-center gap-2 rounded-full bg-surface px-4 shadow-[inset_0_0_0_1px_var(--border)] focus-within:shadow-[inset_0_0_0_2px_var(--accent)]">
        <Icon name="search" className="shrink-0 text-muted" />
        <input
          type="search"
          aria-label={T.fieldLabel}
          placeholder={aiOn ? T.placeholderAi : T.placeholder}
          value={query}
          onChange={(e) => edit(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && listed[0] && open(listed[0])}
          className="h-full flex-1 border-0 bg-transparent text-[0.95rem] text-fg outline-none"
        />
      </div>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <label className="inline-flex items-center gap-2">
          <input type="checkbox" role="switch" checked={aiOn} onChange={(e) => setAiOn(e.target.checked)} />
          {T.aiSwitch}
        </label>
        <span className="text-muted">{engine.aiAvailable ? T.aiReady : T.aiOff}</span>
        <button type="button" className="ml-auto rounded-full border border-line bg-transparent px-3 py-1 text-fg" aria-expanded={showEntities} onClick={() => setShowEntities((v) => !v)}>
          {T.filters}
        </button>
      </div>
      {aiOn && <p className="m-0 text-sm text-muted">{T.aiNote}</p>}
      {showEntities && <EntityPanel selected={entity} onSelect={setEntity} />}
      {nativeSearch.error && !productQuestion && (
        <p role="alert" className="m-0 rounded-lg bg-amber-500/10 px-3 py-2 text-sm">
          {nativeSearch.error}
        </p>
      )}
      {aiOn && ai.status !== 'idle' && !assistantBusy && (
        <div className="rounded-xl border border-line p-4" aria-live="polite">
          <p className="m-0 text-xs font-semibold text-muted">
            {T.aiCard}
            {engine.modelName && ` · ${engine.modelName}`}
          </p>
          <p className="m-0 mt-2 whitespace-pre-wrap text-sm">{ai.status === 'asking' ? T.aiAsking : ai.text}</p>
        </div>
      )}
      {intent !== 'product_help' && intent !== 'message_search' && (q !== '' || entity) && (
        <p className="m-0 text-sm text-muted">
          {T.count(listed.length)}
          {q !== '' && ` for "${q}"`} · {useNative ? T.searchedNative : T.searchedMemory}
        </p>
      )}
      {nativeSearch.available && shownResults.length > 0 && (
        <div role="tablist" className="flex gap-2 text-sm">
          <button type="button" role="tab" aria-selected={tab === 'secured'} onClick={() => setTab('secured')} className="rounded-full border border-line bg-transparent px-3 py-1 text-fg aria-selected:bg-black/5 aria-selected:font-semibold dark:aria-selected:bg-white/15">
            {T.secured} ({securedCount})
          </button>
          <button type="button" role="tab" aria-selected={tab === 'all'} onClick={() => setTab('all')} className="rounded-full border border-line bg-transparent px-3 py-1 text-fg aria-selected:bg-black/5 aria-selected:font-semibold dark:aria-selected:bg-white/15">
            {T.allMail}
          </button>
        </div>
      )}
      {listed.length > 0 ? (
        <ul aria-label="Search results" className="m-0 flex list-none flex-col gap-1 p-0">
          {listed.map((m) => (
            <li key={m.id}>
              <button type="button" onClick={() => open(m)} className="flex w-full flex-col gap-0.5 rounded-lg border-0 bg-transparent px-3 py-2 text-left text-fg hover:bg-black/5 dark:hover:bg-white/10">
                <span className="flex items-center gap-2 text-sm">
                  <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: tierColor(m.securityTier) }} />
                  <span className={m.isRead ? '' : 'font-semibold'}>{senderName(m.from)}</span>
                  <span className="ml-auto text-xs text-muted">{relativeTime(m.timestamp, Date.now())}</span>
                </span>
                <span className="text-sm">{m.subject || '(no subject)'}</span>
                <span className="truncate text-xs text-muted">{m.snippet}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        intent !== 'product_help' && q !== '' && !searching && !assistantBusy && <p className="m-0 text-sm text-muted">{T.noResults(q)}</p>
      )}
      <AssistantPanel />
    </section>
  );
}
