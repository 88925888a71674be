import { Icon } from '../../../components/icons';
import { CatchMeUpButton } from '../../ai';
import { useInboxStore } from '../../../stores/inbox-store';
import { T } from '../texts';

type ToolbarProps = {
  /** Ids of the message rows drawn, for "Select all". */
  rowIds: readonly string[];
  shown: number;
  total: number;
  onRefresh(): void;
  /** The inbox's list also offers "Catch me up". */
  inbox?: boolean;
};

const iconButton =
  'inline-flex h-8 items-center gap-1.5 rounded-full border-0 bg-transparent px-3 text-sm text-fg hover:bg-black/5 dark:hover:bg-white/10';

/** Selection, bulk actions, order and the range of the list. */
export function ListToolbar({ rowIds, shown, total, onRefresh, inbox = false }: ToolbarProps) {
  const selected = useInboxStore((s) => s.selectedIds);
  const sortField = useInboxStore((s) => s.sortField);
  const sortDirection = useInboxStore((s) => s.sortDirection);
  const store = useInboxStore.getState;
  const all = rowIds.length > 0 && rowIds.every((id) => selected.has(id));
  const count = selected.size;

  return (
    <div role="toolbar" aria-label="List actions" className="flex h-12 shrink-0 items-center gap-1 border-b border-line px-3">
      <input
        type="checkbox"
        aria-label={all ? T.deselectAll : T.selectAll}
        title={all ? T.deselectAll : T.selectAll}
        checked={all}
        onChange={() => (all ? store().clearSelection() : store().selectAll([...rowIds]))}
        className="mx-1.5 h-4 w-4 accent-[var(--accent)]"
      />
      {count === 0 ? (
        <button type="button" className={iconButton} aria-label={T.refresh} title={T.refresh} onClick={onRefresh}>
          <Icon name="refresh" size={17} />
        </button>
      ) : (
        <>
          <span className="px-2 font-mono text-xs text-muted" aria-live="polite">
            {count} selected
          </span>
          <button type="button" className={iconButton} aria-label={T.archiveSelected} title="Archive (E)" onClick={() => store().bulkArchive()}>
            <Icon name="archive" size={17} />
          </button>
          <button type="button" className={iconButton} aria-label={T.deleteSelected} title="Delete (#)" onClick={() => store().bulkDelete()}>
            <Icon name="trash" size={17} />
          </button>
          <button type="button" className={iconButton} aria-label={T.markSelectedRead} onClick={() => store().bulkMarkRead()}>
            <Icon name="mail" size={17} />
          </button>
          <button type="button" className={iconButton} aria-label={T.starSelected} title="Star (S)" onClick={() => store().bulkStar()}>
            <Icon name="star" size={17} />
          </button>
          <button type="button" className={iconButton} aria-label={T.cancelSelection} onClick={() => store().clearSelection()}>
            <Icon name="x" size={17} />
          </button>
        </>
      )}
      <div className="ml-auto flex items-center gap-1">
        {inbox && <CatchMeUpButton className={iconButton} />}
        <label className="sr-only" htmlFor="list-sort">
          Sort by
        </label>
        <select
          id="list-sort"
          value={sortField}
          onChange={(e) => store().setSortField(e.target.value)}
          className="h-8 rounded-full border border-line bg-surface px-3 text-sm text-fg"
        >
          <option value="date">Date</option>
          <option value="sender">Sender</option>
          <option value="subject">Subject</option>
        </select>
        <button
          type="button"
          className={iconButton}
          aria-label={sortDirection === 'asc' ? 'Ascending' : 'Descending'}
          title={sortDirection === 'asc' ? 'Ascending' : 'Descending'}
          onClick={() => store().setSortDirection(sortDirection === 'asc' ? 'desc' : 'asc')}
        >
          {sortDirection === 'asc' ? '↑' : '↓'}
        </button>
        <span className="min-w-20 text-right font-mono text-xs text-muted">
          {total === 0 ? '0 of 0' : `1–${Math.min(shown, total)} of ${total}`}
        </span>
      </div>
    </div>
  );
}
