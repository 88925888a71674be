import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { accountKey, useAccountsStore } from '../../accounts';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { defaultMailDeps, INBOX_QUERY_KEY, type MailDeps } from '../deps';
import { InboxLoader, POLL_HIDDEN_MS, POLL_VISIBLE_MS } from '../receive/inbox-loader';

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

/** Fills the inbox store: the native cache first, then a poll of every account every 30 s (60 s hidden). */
export function useInboxLoader({ onReconstructed, deps }: { onReconstructed?: (entries: InboxMessage[]) => void; deps?: MailDeps } = {}) {
  const callback = useRef(onReconstructed);
  callback.current = onReconstructed;
  const [loader] = useState(() => new InboxLoader(deps ?? defaultMailDeps(), (e) => callback.current?.(e)));
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const restored = useAccountsStore((s) => s.sessionRestored);
  const folderToken = useInboxStore((s) => s.folderTokens.inbox ?? null);
  const isFetchingMore = useInboxStore((s) => s.folderFetching.inbox ?? false);
  const [olderLoading, setOlderLoading] = useState(false);
  const [, setOlderTick] = useState(0);

  useEffect(() => {
    if (restored) void loader.loadCached();
    return () => loader.dispose();
  }, [loader, restored]);

  const query = useQuery({
    queryKey: [...INBOX_QUERY_KEY, accounts.map(accountKey)],
    queryFn: () => loader.poll(),
    enabled: restored && accounts.length > 0,
    refetchInterval: () => (pageHidden() ? POLL_HIDDEN_MS : POLL_VISIBLE_MS),
    refetchIntervalInBackground: true,
    staleTime: 0,
    retry: false,
  });

  const fetchOlderShares = useCallback(async () => {
    setOlderLoading(true);
    try {
      await loader.fetchOlderShares();
    } finally {
      setOlderLoading(false);
      setOlderTick((t) => t + 1);
    }
  }, [loader]);

  return {
    isLoading: query.isLoading,
    error: query.error,
    refetch: query.refetch,
    fetchNextPage: () => loader.fetchNextPage(),
    hasNextPage: folderToken !== null,
    isFetchingMore,
    fetchOlderShares,
    olderSharesLoading: olderLoading,
    olderSharesLoaded: loader.olderSharesLoaded,
    hasMoreOlderShares: loader.hasMoreOlderShares,
  };
}
