import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useRef, type KeyboardEvent } from 'react';
import type { Label } from '../../../stores/labels-store';
import { PRIORITY_THRESHOLD, type ListRow } from '../model/list-pipeline';
import { T } from '../texts';
import { MessageRow, ROW_HEIGHT } from './message-row';

const OVERSCAN = 5;
const SMALL_ROW = 40;
/** Spare slots kept when fewer rows are drawn. */
const SLOT_SLACK = 2;

export type MessageListProps = {
  rows: readonly ListRow[];
  now: number;
  selectedId: string | null;
  /** null hides the check boxes (search results). */
  checkedIds: ReadonlySet<string> | null;
  priorityScores: Readonly<Record<string, number>>;
  labels: readonly Label[];
  onOpen(id: string): void;
  onToggleStar(id: string): void;
  onCheck(id: string, shift: boolean): void;
  onShowMore(): void;
  /** The last drawn row came within 5 rows of the end. */
  onNearEnd(): void;
  onPrefetch?(id: string): void;
};

/**
 * The virtualised message list: only the rows in view plus 5 are drawn. Arrow keys, Home and End move the
 * selection between message rows.
 */
export function MessageList(props: MessageListProps) {
  const { rows, onNearEnd } = props;
  const scroller = useRef<HTMLDivElement>(null);
  // New only with new rows: the virtualizer lays out every row again (all 10,000 of a long list) whenever
  // it is handed another key function, which a scrolled frame has no need of.
  const estimateSize = useCallback((i: number) => (rows[i]?.kind === 'message' || rows[i]?.kind === 'empty-secure' ? ROW_HEIGHT : SMALL_ROW), [rows]);
  const getItemKey = useCallback((i: number) => rows[i]?.key ?? i, [rows]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    overscan: OVERSCAN,
    getItemKey,
  });
  const items = virtualizer.getVirtualItems();
  // Rows are drawn in slots that scrolling hands from a row leaving the view to one entering it, so the
  // same elements show the next message instead of being removed and built again on every frame. There
  // are never fewer slots than drawn rows, so two of them never share one; and never many more (a window
  // made shorter), or a jump of many rows would land on slots no row leaves, built anew. A row more or
  // less at the edges while scrolling keeps the count, so the rows keep their slots.
  const slots = useRef(0);
  if (items.length > slots.current || items.length + SLOT_SLACK < slots.current) slots.current = items.length;
  const lastDrawn = items.length > 0 ? items[items.length - 1]!.index : -1;

  useEffect(() => {
    if (rows.length > 0 && lastDrawn >= rows.length - 1 - OVERSCAN) onNearEnd();
  }, [lastDrawn, rows.length, onNearEnd]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key) || e.target instanceof HTMLInputElement) return;
    // Worked out on the key press only: the list re-renders on every scrolled frame.
    const messageIndexes = rows.flatMap((r, i) => (r.kind === 'message' ? [i] : []));
    if (messageIndexes.length === 0) return;
    e.preventDefault();
    const at = messageIndexes.findIndex((i) => rows[i]!.kind === 'message' && (rows[i] as { key: string }).key === props.selectedId);
    const next =
      e.key === 'Home' ? 0 : e.key === 'End' ? messageIndexes.length - 1 : e.key === 'ArrowDown' ? Math.min(at + 1, messageIndexes.length - 1) : Math.max(at - 1, 0);
    const index = messageIndexes[next]!;
    virtualizer.scrollToIndex(index, { align: 'auto' });
    props.onOpen(rows[index]!.key);
  };

  return (
    <div
      ref={scroller}
      tabIndex={0}
      onKeyDown={onKeyDown}
      aria-label="Messages"
      className="min-h-0 flex-1 overflow-y-auto outline-none focus-visible:ring-2 focus-visible:ring-accent/40"
    >
      <div role="list" aria-label="Message list" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => {
          const row = rows[item.index]!;
          return (
            <div key={item.index % slots.current} className="absolute left-0 top-0 w-full" style={{ height: item.size, transform: `translateY(${item.start}px)` }}>
              <RowView row={row} {...props} />
            </div>
          );
        })}
      </div>
    </div>
  );
}

function RowView({ row, ...p }: { row: ListRow } & MessageListProps) {
  switch (row.kind) {
    case 'message':
      return (
        <MessageRow
          message={row.message}
          thread={row.thread}
          now={p.now}
          selected={row.message.id === p.selectedId}
          checked={p.checkedIds ? p.checkedIds.has(row.message.id) : null}
          priority={(p.priorityScores[row.message.id] ?? 0) >= PRIORITY_THRESHOLD}
          labels={p.labels}
          onOpen={p.onOpen}
          onToggleStar={p.onToggleStar}
          onCheck={p.onCheck}
          {...(p.onPrefetch ? { onPrefetch: p.onPrefetch } : {})}
        />
      );
    case 'divider':
      return (
        <div role="separator" className="flex h-full items-end gap-3 px-4 pb-2 text-xs font-semibold uppercase tracking-wider text-muted">
          {T.readDivider}
          <span className="mb-1.5 h-px flex-1 bg-line" />
        </div>
      );
    case 'show-more':
      return (
        <div className="flex h-full items-center justify-center">
          <button type="button" onClick={p.onShowMore} className="border-0 bg-transparent text-sm font-medium text-accent hover:underline">
            {T.showMore(row.total)}
          </button>
        </div>
      );
    case 'loading':
      return (
        <div role="status" className="flex h-full items-center justify-center gap-2 text-sm text-muted">
          <span className="spinner !h-4 !w-4 !border-2" /> {T.loadingMore}
        </div>
      );
    case 'empty-secure':
      return <p className="m-0 flex h-full items-center justify-center px-6 text-center text-sm text-muted">{T.emptySecure}</p>;
  }
}
