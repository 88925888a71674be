import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useShortcutActions } from '../../../lib/shortcut-actions';
import { useInboxStore } from '../../../stores/inbox-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { useSearchStore } from '../../search';
import { openMessage } from '../actions';
import { useListRows } from '../hooks/use-list-rows';
import { useNow } from '../hooks/use-now';
import { FIRST_READ_ROWS, READ_ROWS_STEP, rowMessages, type ListTab } from '../model/list-pipeline';
import { EmptyState } from './empty-state';
import { ListToolbar } from './list-toolbar';
import { MessageList } from './message-list';
import { SearchResults } from './search-results';

type ListViewProps = {
  folder: string;
  tab: ListTab;
  onRefresh(): void;
  /** Asks the provider for the next page when the list has shown all it holds; absent on the inbox. */
  onFetchMore?(): void;
  onPrefetch?(id: string): void;
  loadError?: boolean;
  onRetry?(): void;
  /** Kept mounted but not shown while a message is open, so the place in the list survives. */
  hidden?: boolean;
  /** No empty-state words when the page shows something else above the list (the drafts kept here). */
  quietWhenEmpty?: boolean;
};

/** Toolbar and virtualised rows of one folder (and tab), or the folder's empty state. */
export function ListView({ folder, tab, onRefresh, onFetchMore, onPrefetch, loadError, onRetry, hidden, quietWhenEmpty }: ListViewProps) {
  const [readRowsShown, setReadRowsShown] = useState(FIRST_READ_ROWS);
  const tabKey = tab ? `${tab.kind}:${tab.id}` : '';
  useEffect(() => setReadRowsShown(FIRST_READ_ROWS), [tabKey]);
  const now = useNow();
  const { sorted, rows, visibleCount, priorityScores } = useListRows(folder, tab, readRowsShown, now);
  const selectedId = useInboxStore((s) => s.selectedId);
  const checkedIds = useInboxStore((s) => s.selectedIds);
  const labels = useLabelsStore((s) => s.labels);
  const lastToggled = useRef<string | null>(null);
  const visibleMessages = rowMessages(rows);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  // j and k walk this view's messages in the chosen order. Not the drawn rows: a message read on the way
  // moves below the "Read" divider, and the next j would skip over its neighbours.
  const order = useRef(sorted);
  order.current = sorted.slice(0, visibleCount);
  useShortcutActions(useMemo(() => ({ listOrder: () => order.current }), []));

  const onNearEnd = useCallback(() => {
    const s = useInboxStore.getState();
    if (sorted.length > s.visibleCount) s.loadMore();
    else onFetchMore?.();
  }, [sorted.length, onFetchMore]);

  const onCheck = useCallback((id: string, shift: boolean) => {
    const s = useInboxStore.getState();
    const ids = rowMessages(rowsRef.current).map((m) => m.id);
    const from = lastToggled.current ? ids.indexOf(lastToggled.current) : -1;
    const to = ids.indexOf(id);
    if (shift && from >= 0 && to >= 0) {
      const [a, b] = from < to ? [from, to] : [to, from];
      s.selectAll([...new Set([...s.selectedIds, ...ids.slice(a, b + 1)])]);
    } else s.toggleSelection(id);
    lastToggled.current = id;
  }, []);

  const onToggleStar = useCallback((id: string) => useInboxStore.getState().toggleStar(id), []);
  const onShowMore = useCallback(() => setReadRowsShown((n) => n + READ_ROWS_STEP), []);

  const query = useSearchStore((s) => s.query);
  const sectionClass = hidden ? 'hidden' : 'flex min-h-0 flex-1 flex-col';
  if (query !== '') {
    return (
      <section aria-label="Search results" hidden={hidden} className={sectionClass}>
        <SearchResults query={query} />
      </section>
    );
  }
  return (
    <section aria-label="Message list" hidden={hidden} className={sectionClass}>
      <ListToolbar rowIds={visibleMessages.map((m) => m.id)} shown={visibleCount} total={sorted.length} onRefresh={onRefresh} inbox={folder === 'inbox'} />
      {rows.length === 0 ? (
        quietWhenEmpty && !loadError ? null : <EmptyState folder={folder} loadError={loadError ?? false} {...(onRetry ? { onRetry } : {})} />
      ) : (
        <MessageList
          rows={rows}
          now={now}
          selectedId={selectedId}
          checkedIds={checkedIds}
          priorityScores={priorityScores}
          labels={labels}
          onOpen={openMessage}
          onToggleStar={onToggleStar}
          onCheck={onCheck}
          onShowMore={onShowMore}
          onNearEnd={onNearEnd}
          {...(onPrefetch ? { onPrefetch } : {})}
        />
      )}
    </section>
  );
}
