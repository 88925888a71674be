import { useCallback, useDeferredValue, useMemo } from 'react';
import { useInboxStore } from '../../../stores/inbox-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { useSearchStore } from '../../search';
import { openMessage } from '../actions';
import { useNow } from '../hooks/use-now';
import { searchRows } from '../model/list-pipeline';
import { T } from '../texts';
import { MessageList } from './message-list';

const noop = () => undefined;

/** The list in search mode: the header search's results in place of the folder's rows. */
export function SearchResults({ query }: { query: string }) {
  const results = useSearchStore((s) => s.results);
  const searching = useSearchStore((s) => s.isSearching);
  const messages = useDeferredValue(useInboxStore((s) => s.messages));
  const selectedId = useInboxStore((s) => s.selectedId);
  const priorityScores = useInboxStore((s) => s.priorityScores);
  const labels = useLabelsStore((s) => s.labels);
  const now = useNow();
  const rows = useMemo(() => searchRows(results, messages), [results, messages]);
  const onToggleStar = useCallback((id: string) => useInboxStore.getState().toggleStar(id), []);

  if (searching) {
    return (
      <p role="status" className="m-auto flex items-center gap-2 p-10 text-muted">
        <span className="spinner !h-4 !w-4 !border-2" /> {T.searching}
      </p>
    );
  }
  if (rows.length === 0) {
    return <p className="m-auto p-10 text-center text-muted">{T.noResults(query)}</p>;
  }
  return (
    <>
      <h2 className="m-0 border-b border-line px-4 py-3 text-sm font-medium text-muted">{T.searchResults(query)}</h2>
      <MessageList
        rows={rows}
        now={now}
        selectedId={selectedId}
        checkedIds={null}
        priorityScores={priorityScores}
        labels={labels}
        onOpen={openMessage}
        onToggleStar={onToggleStar}
        onCheck={noop}
        onShowMore={noop}
        onNearEnd={noop}
      />
    </>
  );
}
