import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';
import { accountKey, useAccountsStore } from '../../accounts';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { defaultMailDeps, INBOX_QUERY_KEY } from '../deps';
import { InboxLoader, POLL_HIDDEN_MS, POLL_VISIBLE_MS } from '../receive/inbox-loader';

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

type Listener = (entries: InboxMessage[]) => void;
const listeners = new Set<Listener>();
let loader: InboxLoader | null = null;
let cachedLoaded = false;

/** The page's one loader: every view that uses the hook shares its collector and its poll. */
function pageLoader(): InboxLoader {
  loader ??= new InboxLoader(defaultMailDeps(), (entries) => listeners.forEach((l) => l(entries)));
  return loader;
}

/**
 * Fills the inbox store: the native cache first, then a poll of every account every 30 s (60 s while the
 * page is hidden). The inbox views mount it; every view that does shares the one loader and its poll.
 */
export function useInboxLoader({ onReconstructed }: { onReconstructed?: Listener } = {}) {
  const instance = pageLoader();
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const restored = useAccountsStore((s) => s.sessionRestored);
  const folderToken = useInboxStore((s) => s.folderTokens.inbox ?? null);
  const isFetchingMore = useInboxStore((s) => s.folderFetching.inbox ?? false);
  const [olderLoading, setOlderLoading] = useState(false);
  const [, setOlderTick] = useState(0);

  useEffect(() => {
    if (!onReconstructed) return undefined;
    listeners.add(onReconstructed);
    return () => void listeners.delete(onReconstructed);
  }, [onReconstructed]);

  useEffect(() => {
    if (!restored || cachedLoaded) return;
    cachedLoaded = true;
    void instance.loadCached();
  }, [instance, restored]);

  const query = useQuery({
    queryKey: [...INBOX_QUERY_KEY, accounts.map(accountKey)],
    queryFn: () => instance.poll(),
    enabled: restored && accounts.length > 0,
    // The user's poll interval applies while the page is shown; hidden, the slower pace saves the providers' quota.
    refetchInterval: () => (pageHidden() ? POLL_HIDDEN_MS : useSettingsStore.getState().pollIntervalMs || POLL_VISIBLE_MS),
    refetchIntervalInBackground: true,
    staleTime: 0,
    retry: false,
  });

  const fetchOlderShares = useCallback(async () => {
    setOlderLoading(true);
    try {
      await instance.fetchOlderShares();
    } finally {
      setOlderLoading(false);
      setOlderTick((t) => t + 1);
    }
  }, [instance]);

  return {
    isLoading: query.isLoading,
    error: query.error,
    refetch: query.refetch,
    fetchNextPage: () => instance.fetchNextPage(),
    hasNextPage: folderToken !== null,
    isFetchingMore,
    fetchOlderShares,
    olderSharesLoading: olderLoading,
    olderSharesLoaded: instance.olderSharesLoaded,
    hasMoreOlderShares: instance.hasMoreOlderShares,
  };
}
