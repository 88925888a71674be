import { messageIndex, type InboxMessage } from '../../../stores/inbox-store';
import { buildThreads, threadKey, type Thread } from './threads';

export const FOLDERS = ['inbox', 'starred', 'snoozed', 'sent', 'drafts', 'spam', 'archive'] as const;
export type Folder = (typeof FOLDERS)[number];
export const isFolder = (v: string): v is Folder => (FOLDERS as readonly string[]).includes(v);

export type TierTabId = 'green' | 'blue' | 'gray';
export type FolderTabId = 'secured' | 'all';
export type ListTab = { kind: 'tier'; id: TierTabId } | { kind: 'folder'; id: FolderTabId } | null;

export type SortField = 'date' | 'sender' | 'subject';
export type SortDirection = 'asc' | 'desc';

export const PRIORITY_THRESHOLD = 0.7;
export const FIRST_READ_ROWS = 10;
export const READ_ROWS_STEP = 10;

export type ListQuery = {
  folder: string;
  labelId: string | null;
  tab: ListTab;
  priorityOnly: boolean;
  priorityScores: Readonly<Record<string, number>>;
  sortField: string;
  sortDirection: SortDirection;
  now: number;
  /**
   * "Secure messages first": messages with a tier (rebuilt and verified) above the rest, each group in the
   * chosen order. A secure entry without one, such as a stored share mail whose set is not (or cannot be)
   * rebuilt, or a rebuild whose shares came from other addresses, cannot be read as secure mail and keeps
   * its place among the rest, as on the tier tabs.
   */
  secureFirst?: boolean;
};

/** Whether a message belongs to a folder view; any unknown folder name is the inbox. */
export function inFolder(m: InboxMessage, folder: string, now: number): boolean {
  const snoozed = m.snoozedUntil !== undefined && m.snoozedUntil > now;
  switch (folder) {
    case 'starred':
      return m.isStarred && !m.isArchived && !m.isSpam;
    case 'archive':
      return m.isArchived;
    case 'spam':
      return m.isSpam;
    case 'snoozed':
      return snoozed;
    case 'drafts':
      return m.isDraft;
    case 'sent':
      return m.isSent;
    default:
      // The sent copy of a secure message is the user's own mail: it belongs to Sent, as a provider's sent mail does.
      return !m.isArchived && !m.isSpam && !m.isDraft && !snoozed && !(m.type === 'secure' && m.isSent);
  }
}

/** Green, and on the blue tab blue and green; the gray tab and "All Mail" show everything. */
export function inTab(m: InboxMessage, tab: ListTab): boolean {
  if (tab === null) return true;
  if (tab.kind === 'tier') {
    if (tab.id === 'green') return m.securityTier === 'green';
    if (tab.id === 'blue') return m.securityTier === 'blue' || m.securityTier === 'green';
    return true;
  }
  return tab.id === 'all' || m.securityTier === 'blue' || m.securityTier === 'green';
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

function compareBy(field: string): (a: InboxMessage, b: InboxMessage) => number {
  if (field === 'sender') return (a, b) => collator.compare(a.from, b.from);
  if (field === 'subject') return (a, b) => collator.compare(a.subject, b.subject);
  return (a, b) => a.timestamp - b.timestamp;
}

/** Steps 1 to 3 of every list view: folder, label, tab and priority filters, then the chosen order. */
export function filterAndSort(messages: readonly InboxMessage[], q: ListQuery): InboxMessage[] {
  const greenFirst = q.tab?.kind === 'folder' && q.tab.id === 'secured';
  // The lifted groups ("Secure messages first", then green on the secured tab) are split off in one stable
  // pass and each is sorted alone: the same order as one sort by group and then field, but mail that
  // arrives in the chosen order stays a single run for the sort to walk, instead of every fifth message
  // (say) being moved to the top one comparison at a time.
  const groups: InboxMessage[][] = [[], [], [], []];
  for (const m of messages) {
    if (
      m.isDeleted ||
      !inFolder(m, q.folder, q.now) ||
      (q.labelId !== null && !m.labelIds.includes(q.labelId)) ||
      !inTab(m, q.tab) ||
      (q.priorityOnly && !((q.priorityScores[m.id] ?? 0) >= PRIORITY_THRESHOLD))
    ) {
      continue;
    }
    groups[(q.secureFirst && m.securityTier === null ? 2 : 0) + (greenFirst && m.securityTier !== 'green' ? 1 : 0)]!.push(m);
  }
  const byField = compareBy(q.sortField);
  const sign = q.sortDirection === 'asc' ? 1 : -1;
  const inOrder = (a: InboxMessage, b: InboxMessage) => sign * byField(a, b);
  // The store keeps its mail newest first: by date, a group is mostly in order already, checked without a
  // comparison function per pair.
  const byDate = q.sortField !== 'sender' && q.sortField !== 'subject';
  const inDateOrder = (g: readonly InboxMessage[]) => {
    for (let i = 1; i < g.length; i += 1) if (!(sign * (g[i]!.timestamp - g[i - 1]!.timestamp) >= 0)) return false;
    return true;
  };
  const [first, ...rest] = groups.filter((g) => g.length > 0).map((g) => (byDate && inDateOrder(g) ? g : g.sort(inOrder)));
  return first ? first.concat(...rest) : [];
}

export type ListRow =
  | { kind: 'message'; key: string; thread: Thread; message: InboxMessage; isRead: boolean }
  | { kind: 'empty-secure'; key: string }
  | { kind: 'divider'; key: string }
  | { kind: 'show-more'; key: string; total: number }
  | { kind: 'loading'; key: string };

export type RowsInput = {
  /** The filtered and sorted items. */
  sorted: readonly InboxMessage[];
  /** Every item of the store; threads are built from all of them. */
  all: readonly InboxMessage[];
  visibleCount: number;
  readRowsShown: number;
  tab: ListTab;
  isFetchingMore: boolean;
};

/**
 * The messages of `all` in the threads `keys`, each thread's in the order of `all`. A list the store's merge
 * made comes with its index, looked up once per thread; any other is walked whole.
 */
function threadMembers(all: readonly InboxMessage[], keys: ReadonlySet<string>): readonly InboxMessage[] {
  const walk = () => all.filter((m) => keys.has(threadKey(m)));
  const index = messageIndex(all);
  if (!index) return walk();
  const members: InboxMessage[] = [];
  for (const key of keys) {
    const own = index.byId.get(key);
    const alone = own && !own.threadId ? own : undefined;
    const threaded = index.byThreadId.get(key);
    // A message without a thread whose id names another's thread: only the walk knows their order.
    if (alone && threaded) return walk();
    if (alone) members.push(alone);
    else if (threaded) members.push(...threaded);
  }
  return members;
}

/**
 * Steps 4 to 6: the window of the first `visibleCount` items, one row per thread whose newest message lies in
 * it (in window order), unread threads first, then "Read" with the read threads shown so far and a
 * "show more" row, and a loading row while a further page is fetched.
 */
export function buildRows({ sorted, all, visibleCount, readRowsShown, tab, isFetchingMore }: RowsInput): ListRow[] {
  const windowed = sorted.slice(0, visibleCount);
  // Only the threads of the window's messages are built: the store may hold tens of thousands.
  const threads = buildThreads(threadMembers(all, new Set(windowed.map(threadKey))));
  const unread: ListRow[] = [];
  const read: ListRow[] = [];
  for (const m of windowed) {
    const thread = threads.get(threadKey(m));
    if (!thread || thread.messages[0]!.id !== m.id) continue;
    const row: ListRow = { kind: 'message', key: m.id, thread, message: m, isRead: m.isRead };
    (m.isRead ? read : unread).push(row);
  }
  if (unread.length === 0 && read.length === 0) {
    if (tab?.kind === 'tier' && tab.id !== 'gray') return [{ kind: 'empty-secure', key: 'empty-secure' }];
    return isFetchingMore ? [{ kind: 'loading', key: 'loading' }] : [];
  }
  const rows = [...unread];
  if (read.length > 0) {
    rows.push({ kind: 'divider', key: 'divider' });
    rows.push(...read.slice(0, readRowsShown));
    if (read.length > readRowsShown) rows.push({ kind: 'show-more', key: 'show-more', total: read.length });
  }
  if (isFetchingMore) rows.push({ kind: 'loading', key: 'loading' });
  return rows;
}

/** The messages in the order the rows show them, for keyboard moves through the list. */
export const rowMessages = (rows: readonly ListRow[]): InboxMessage[] =>
  rows.flatMap((r) => (r.kind === 'message' ? [r.message] : []));

/**
 * Search mode: one row per result that is not deleted, in the search's order, each as a thread of its own.
 * A result the store holds is shown as the store has it now (a star or archive made meanwhile shows).
 */
export function searchRows(results: readonly InboxMessage[], all: readonly InboxMessage[]): ListRow[] {
  const current = new Map(results.length > 0 ? all.map((m) => [m.id, m] as const) : []);
  const rows: ListRow[] = [];
  for (const result of results) {
    const m = current.get(result.id) ?? result;
    if (m.isDeleted) continue;
    const thread = buildThreads([m]).get(threadKey(m));
    if (thread) rows.push({ kind: 'message', key: m.id, thread, message: m, isRead: m.isRead });
  }
  return rows;
}
