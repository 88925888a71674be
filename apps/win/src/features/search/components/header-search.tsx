import { useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { Icon } from '../../../components/icons';
import { isDesktopShell } from '../../../lib/bridge';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { askLumo, classifyIntent, clearResponse, type OllamaSetup } from '../../ai';
import { aiBadge } from '../model/ai-badge';
import { defaultHeaderDeps, HeaderSearch, IDLE, type HeaderSearchState } from '../model/header-search';
import { hasOperators, parseSearchQuery } from '../model/query';
import { useSearchStore } from '../search-store';
import { T } from '../texts';
import { AdvancedSearchPanel } from './advanced-search-panel';

const BADGE_COLOUR = { grey: 'bg-gray-400', emerald: 'bg-emerald-500', red: 'bg-red-500' } as const;

const mirror = (s: HeaderSearchState) => {
  const store = useSearchStore.getState();
  store.setQuery(s.query.trim());
  store.setResults(s.results, s.totalResults);
  store.setSearching(s.isSearching);
};

/**
 * The search bar of the page header: live results as the user types (mirrored into the search store, which
 * the inbox list and the search page read), Enter to open the search page (a plain question also goes to the
 * assistant), the advanced-search panel, and the local AI's status badge.
 */
export function HeaderSearchBar() {
  const navigate = useNavigate();
  const location = useLocation();
  const [text, setText] = useState('');
  const [state, setState] = useState<HeaderSearchState>(IDLE);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const setup = useSettingsStore((s) => s.ollamaSetup) as OllamaSetup | null;
  const badge = aiBadge(setup);
  const engine = useMemo(
    () =>
      new HeaderSearch((s) => {
        setState(s);
        mirror(s);
      }, defaultHeaderDeps(isDesktopShell())),
    [],
  );
  useEffect(() => () => engine.forget(), [engine]);
  useEffect(() => useInboxStore.subscribe((now, before) => now.messages !== before.messages && engine.refresh()), [engine]);

  // The field follows the search store when something else changes it. Escape empties it: the field and
  // its live results follow. The search page edits it: the field shows that query, since the inbox lists its
  // results from now on, and its clear button is how the user gets the whole inbox back.
  const stored = useSearchStore((s) => s.query);
  const typed = useRef(text);
  typed.current = text;
  useEffect(() => {
    if (stored === typed.current.trim()) return;
    if (stored === '') {
      engine.clear();
      setText('');
      return;
    }
    engine.forget();
    setText(stored);
    setState(IDLE);
  }, [stored, engine]);

  const type = (value: string) => {
    setText(value);
    engine.search(value);
  };
  const openPage = (query: string) => void navigate(`/app/search?q=${encodeURIComponent(query)}`);
  const submit = () => {
    const q = text.trim();
    if (q === '') return;
    const store = useSearchStore.getState();
    if (hasOperators(parseSearchQuery(q))) {
      store.setSearchIntent('structured');
      clearResponse();
      openPage(q);
      return;
    }
    store.setSearchIntent(classifyIntent(q));
    openPage(q);
    void askLumo(q);
  };
  const clear = () => {
    engine.clear();
    useSearchStore.getState().clear();
    clearResponse();
    setText('');
    if (location.pathname.startsWith('/app/search')) void navigate('/app');
  };
  const runAdvanced = (query: string) => {
    setText(query);
    engine.search(query);
    openPage(query);
  };

  const status = state.isSearching ? T.searching : state.query.trim() !== '' && state.results.length > 0 ? T.resultCount(state.totalResults) : '';

  return (
    <div className="relative mx-auto w-full max-w-2xl">
      <form
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
        className="flex h-11 w-full items-center gap-2 rounded-full bg-surface px-4 shadow-[inset_0_0_0_1px_var(--border)] focus-within:shadow-[inset_0_0_0_2px_var(--accent)]"
      >
        <Icon name="search" className="shrink-0 text-muted" />
        <input
          type="search"
          aria-label={T.headerLabel}
          placeholder={T.headerPlaceholder}
          value={text}
          onChange={(e) => type(e.target.value)}
          className="h-full min-w-0 flex-1 border-0 bg-transparent text-[0.95rem] text-fg outline-none [&::-webkit-search-cancel-button]:hidden"
        />
        {status && (
          <span role="status" className="shrink-0 text-xs text-muted">
            {status}
          </span>
        )}
        {text !== '' && (
          <button type="button" aria-label={T.clear} title={T.clear} onClick={clear} className="shrink-0 border-0 bg-transparent px-1 text-muted">
            ×
          </button>
        )}
        <span
          role="img"
          aria-label={badge.tooltip}
          title={badge.tooltip}
          className={`grid h-6 w-6 shrink-0 place-items-center rounded-full text-xs font-bold text-white ${BADGE_COLOUR[badge.colour]} ${badge.pulsing ? 'animate-pulse' : ''}`}
        >
          L
        </span>
        <button
          type="button"
          aria-label={T.showOptions}
          title={T.showOptions}
          aria-expanded={optionsOpen}
          onClick={() => setOptionsOpen((v) => !v)}
          className="shrink-0 border-0 bg-transparent px-1 text-muted"
        >
          ▾
        </button>
      </form>
      {optionsOpen && <AdvancedSearchPanel onRun={runAdvanced} onClose={() => setOptionsOpen(false)} />}
    </div>
  );
}
