import { useCallback, useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { isDesktopShell } from '../../../lib/bridge';
import { useShortcutActions, type ShortcutActions } from '../../../lib/shortcut-actions';
import { useAccountsStore } from '../../accounts';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { CatchMeUpBanner, useAiQueue } from '../../ai';
import { useInboxLoader } from '../../mail';
import { forwardContext, MessageView, replyAllContext, replyContext } from '../../message';
import { archiveWithUndo, deleteWithUndo, moveBy, useClosePaneOnEntry } from '../actions';
import { useBodyFetch } from '../hooks/use-body-fetch';
import { fetchBody, prefetchMessage } from '../api/body-fetch';
import type { ListTab, TierTabId } from '../model/list-pipeline';
import { firstActiveTab } from '../model/tier-tabs';
import { T } from '../texts';
import { ListView } from './list-view';
import { ShortcutsDialog } from './shortcuts-dialog';
import { TierTabs, UpgradeBanner } from './tier-tabs';


function Skeleton() {
  return (
    <div role="status" aria-label={T.loadingInbox} className="flex-1 overflow-hidden">
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} className="flex h-[76px] items-center gap-4 border-b border-line px-5">
          <span className="h-4 w-4 rounded bg-line" />
          <span className="flex flex-1 flex-col gap-2">
            <span className="h-3 w-40 animate-pulse rounded bg-line" />
            <span className="h-3 w-3/4 animate-pulse rounded bg-line/70" />
          </span>
        </div>
      ))}
    </div>
  );
}

/** The inbox (/app): tier tabs over the list, or the open message in its place. */
export function InboxPage() {
  const navigate = useNavigate();
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const primaryEmail = useAccountsStore((s) => s.primaryEmail);
  const addresses = accounts.length;
  const hasMessages = useInboxStore((s) => s.messages.length > 0);
  const showPane = useInboxStore((s) => s.showMessagePane);
  const selected = useInboxStore((s) => (s.selectedId === null ? null : (s.messages.find((m) => m.id === s.selectedId) ?? null)));
  const bannerDismissed = useSettingsStore((s) => s.blueTabBannerDismissed);
  const blueDismissed = useSettingsStore((s) => s.blueTabDismissed);
  const greenDismissed = useSettingsStore((s) => s.greenTabDismissed);
  const [chosenTab, setChosenTab] = useState<TierTabId | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const { loadingId, open: openBody } = useBodyFetch(fetchBody);
  useClosePaneOnEntry();
  const { queueMessage } = useAiQueue();
  const onReconstructed = useCallback(
    (entries: InboxMessage[]) => {
      for (const m of entries) {
        const body = m.type === 'secure' && typeof (m.raw as { body?: unknown }).body === 'string' ? (m.raw as { body: string }).body : '';
        if (body) queueMessage(m.id, body, m.subject);
      }
    },
    [queueMessage],
  );
  const loader = useInboxLoader({ onReconstructed });
  const refreshInbox = useCallback(() => void loader.refetch(), [loader.refetch]);
  const { hasNextPage, isFetchingMore, fetchNextPage } = loader;
  const fetchMore = useCallback(() => {
    if (hasNextPage && !isFetchingMore) void fetchNextPage();
  }, [hasNextPage, isFetchingMore, fetchNextPage]);

  // The first tab follows the number of addresses until the user picks one; a dismissed tab hands over to gray.
  const preferred = chosenTab ?? firstActiveTab(addresses);
  const activeTab: TierTabId =
    (preferred === 'blue' && (blueDismissed || addresses < 2)) || (preferred === 'green' && (greenDismissed || addresses < 3)) ? 'gray' : preferred;
  const tab = useMemo<ListTab>(() => (isDesktopShell() ? { kind: 'tier', id: activeTab } : null), [activeTab]);

  // The shell's events (new mail, menu, navigation) are handled by the application frame for every page.
  const onCompose = useCallback(() => useInboxStore.getState().setComposeOpen(true), []);

  const actions = useMemo<ShortcutActions>(() => {
    const withSelected = (build: (m: InboxMessage) => void) => () => {
      const s = useInboxStore.getState();
      const m = s.messages.find((x) => x.id === s.selectedId);
      if (m) build(m);
    };
    const compose = (context: ReturnType<typeof replyContext>) => useInboxStore.getState().setComposeOpen(true, context);
    return {
      compose: onCompose,
      refresh: refreshInbox,
      openSearch: () => void navigate('/app/search'),
      reply: withSelected((m) => compose(replyContext(m))),
      replyAll: withSelected((m) => compose(replyAllContext(m, useAccountsStore.getState().primaryEmail))),
      forward: withSelected((m) => compose(forwardContext(m))),
      archive: (id) => {
        archiveWithUndo(id);
        useInboxStore.getState().setShowMessagePane(false);
      },
      remove: deleteWithUndo,
      showShortcuts: () => setShortcutsOpen(true),
    };
  }, [navigate, onCompose, refreshInbox]);
  useShortcutActions(actions);

  // Opening a message fetches its full body when only a preview is stored.
  const selectedId = selected?.id ?? null;
  useEffect(() => {
    if (selectedId && showPane) openBody(selectedId);
  }, [selectedId, showPane, openBody]);

  if (addresses === 0) {
    return <p className="m-auto p-10 text-center text-muted">{T.noAccount}</p>;
  }
  const paneOpen = showPane && selected !== null;

  return (
    <div className="mail-view flex min-h-0 flex-1 flex-col">
      <h1 className="sr-only">Inbox</h1>
      {isDesktopShell() && !paneOpen && (
        <>
          <TierTabs addresses={addresses} active={activeTab} onChange={setChosenTab} />
          {activeTab === 'gray' && addresses === 1 && !bannerDismissed && <UpgradeBanner />}
        </>
      )}
      {!paneOpen && <CatchMeUpBanner />}
      {loader.isLoading && !hasMessages ? (
        <Skeleton />
      ) : (
        <ListView
          folder="inbox"
          tab={tab}
          onRefresh={refreshInbox}
          onFetchMore={fetchMore}
          onPrefetch={prefetchMessage}
          loadError={Boolean(loader.error) && !hasMessages}
          onRetry={refreshInbox}
          hidden={paneOpen}
        />
      )}
      {paneOpen && (
        <MessageView
          message={selected}
          loading={loadingId === selected.id}
          addresses={addresses}
          ownAddress={primaryEmail}
          actions={{
            onBack: () => useInboxStore.getState().setShowMessagePane(false),
            onNewer: moveBy(-1),
            onOlder: moveBy(1),
            onArchive: (id) => {
              archiveWithUndo(id);
              useInboxStore.getState().setShowMessagePane(false);
            },
            onDelete: deleteWithUndo,
          }}
        />
      )}
      <ShortcutsDialog open={shortcutsOpen} onOpenChange={setShortcutsOpen} />
    </div>
  );
}
