import { useDeferredValue, useMemo } from 'react';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { buildRows, filterAndSort, type ListTab } from '../model/list-pipeline';

/**
 * The rows of a list view over deferred copies of the store's data, so typing and scrolling stay responsive
 * while a large update is filtered and sorted.
 */
export function useListRows(folder: string, tab: ListTab, readRowsShown: number, now: number) {
  const messages = useDeferredValue(useInboxStore((s) => s.messages));
  const labelId = useInboxStore((s) => s.filterByLabel);
  const priorityOnly = useInboxStore((s) => s.showPriorityOnly);
  const priorityScores = useDeferredValue(useInboxStore((s) => s.priorityScores));
  const sortField = useInboxStore((s) => s.sortField);
  const sortDirection = useInboxStore((s) => s.sortDirection);
  const visibleCount = useInboxStore((s) => s.visibleCount);
  const fetchingFolder = useInboxStore((s) => s.folderFetching[folder] ?? false);
  const isFetchingMore = useInboxStore((s) => s.isFetchingMore) || fetchingFolder;
  const secureFirst = useSettingsStore((s) => s.securityPrioritizedInbox) && folder === 'inbox';
  const tabKey = tab ? `${tab.kind}:${tab.id}` : '';

  const sorted = useMemo(
    () => filterAndSort(messages, { folder, labelId, tab, priorityOnly, priorityScores, sortField, sortDirection, now, secureFirst }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- tab is compared by its key
    [messages, folder, labelId, tabKey, priorityOnly, priorityScores, sortField, sortDirection, now, secureFirst],
  );
  const rows = useMemo(
    () => buildRows({ sorted, all: messages, visibleCount, readRowsShown, tab, isFetchingMore }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- tab is compared by its key
    [sorted, messages, visibleCount, readRowsShown, tabKey, isFetchingMore],
  );
  return { sorted, rows, visibleCount, priorityScores };
}
