import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useLocation } from 'react-router';
import { isDesktopShell } from '../../../lib/bridge';
import { useAccountsStore } from '../../accounts';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore } from '../../../stores/inbox-store';
import { MessageView } from '../../message';
import { archiveWithUndo, deleteWithUndo, moveBy, refreshInbox, useClosePaneOnEntry } from '../actions';
import type { MailboxPort } from '../api/mailbox-port';
import { mailboxPort } from '../api/provider-port';
import { useBodyFetch } from '../hooks/use-body-fetch';
import { fetchBody, prefetchMessage } from '../api/body-fetch';
import { inFolder, type FolderTabId, type ListTab } from '../model/list-pipeline';
import { providerMessageToItem } from '../model/provider-message';
import { ListView } from './list-view';
import { LocalDrafts } from './local-drafts';

const FOLDER_PAGE_SIZE = 200;
const REFETCH_MS = 30_000;
const FOLDER_TITLES: Record<string, string> = { starred: 'Starred', snoozed: 'Snoozed', sent: 'Sent', drafts: 'Drafts', spam: 'Spam', archive: 'Archive' };

/** One page of a provider folder for the primary account, added to the inbox store. */
async function loadFolderPage(port: MailboxPort, folder: string, pageToken?: string): Promise<void> {
  const primary = port.accounts().find((a) => a.email === port.primaryEmail());
  if (!primary) return;
  const fresh = await port.ensureFresh(primary);
  if (!fresh.ok) throw new Error(fresh.error.message);
  const page = await port.fetchFolder(primary.provider, { email: fresh.value.email, accessToken: fresh.value.accessToken }, {
    folder,
    maxResults: FOLDER_PAGE_SIZE,
    ...(pageToken ? { pageToken } : {}),
  });
  if (!page.ok) throw new Error(page.error.message);
  const store = useInboxStore.getState();
  store.addMessages(page.value.items.map((mail) => providerMessageToItem(mail, primary.email, folder)));
  store.setFolderToken(folder, page.value.nextPageToken ?? null);
}

/** Starred, snoozed, sent, drafts, spam and archive: the store's messages of the folder, filled from the provider. */
export function FolderPage() {
  const folder = useLocation().pathname.split('/')[2] ?? 'inbox';
  const hasAccounts = useAccountsStore((s) => s.connectedAccounts.length > 0);
  const restored = useAccountsStore((s) => s.sessionRestored);
  const addresses = useAccountsStore((s) => s.connectedAccounts.length);
  const primaryEmail = useAccountsStore((s) => s.primaryEmail);
  const showPane = useInboxStore((s) => s.showMessagePane);
  const selected = useInboxStore((s) => (s.selectedId === null ? null : (s.messages.find((m) => m.id === s.selectedId) ?? null)));
  const [folderTab, setFolderTab] = useState<FolderTabId>('all');
  const { loadingId, open: openBody } = useBodyFetch(fetchBody);
  useClosePaneOnEntry(folder);

  useEffect(() => {
    useInboxStore.getState().setInboxFilter(folder);
    setFolderTab('all');
    return () => useInboxStore.getState().setInboxFilter('inbox');
  }, [folder]);

  const query = useQuery({
    queryKey: ['folder', folder],
    queryFn: async () => {
      await loadFolderPage(mailboxPort, folder);
      return true;
    },
    enabled: folder !== 'snoozed' && hasAccounts && restored,
    refetchInterval: REFETCH_MS,
    retry: false,
  });

  const fetchMore = useCallback(() => {
    const s = useInboxStore.getState();
    const token = s.folderTokens[folder];
    if (folder === 'snoozed' || !token || s.folderFetching[folder]) return;
    s.setFolderFetching(folder, true);
    void loadFolderPage(mailboxPort, folder, token)
      .catch(() => undefined)
      .finally(() => useInboxStore.getState().setFolderFetching(folder, false));
  }, [folder]);

  const selectedId = selected?.id ?? null;
  useEffect(() => {
    if (selectedId && showPane) openBody(selectedId);
  }, [selectedId, showPane, openBody]);

  const tab = useMemo<ListTab>(() => (isDesktopShell() ? { kind: 'folder', id: folderTab } : null), [folderTab]);
  const securedCount = useInboxStore((s) =>
    s.messages.filter(
      (m) => !m.isDeleted && inFolder(m, folder, Date.now()) && (m.securityTier === 'blue' || m.securityTier === 'green') && (s.filterByLabel === null || m.labelIds.includes(s.filterByLabel)),
    ).length,
  );
  const paneOpen = showPane && selected !== null;
  // Drafts kept on this device are listed above the provider's; with some, the folder is not "empty".
  const localDrafts = useDraftsStore((s) => (folder === 'drafts' ? s.drafts.length : 0));

  return (
    <div className="mail-view flex min-h-0 flex-1 flex-col">
      <h1 className="sr-only">{FOLDER_TITLES[folder] ?? 'Folder'}</h1>
      {isDesktopShell() && !paneOpen && (
        <div role="tablist" aria-label="Folder view" className="flex shrink-0 gap-1 border-b border-line px-4 pt-3">
          {(
            [
              ['secured', 'Secured', '#3B82F6'],
              ['all', 'All Mail', '#6B7280'],
            ] as const
          ).map(([id, label, color]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={folderTab === id}
              onClick={() => setFolderTab(id)}
              className={`flex items-center gap-2 rounded-none border-0 border-b-[3px] bg-transparent px-4 pb-2.5 pt-2 text-sm font-medium ${folderTab === id ? 'text-fg' : 'text-muted'}`}
              style={{ borderBottomColor: folderTab === id ? color : 'transparent' }}
            >
              <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: color }} />
              {label}
              {id === 'secured' && <span className="font-mono text-xs text-muted">{securedCount}</span>}
            </button>
          ))}
        </div>
      )}
      {folder === 'drafts' && !paneOpen && <LocalDrafts />}
      <ListView
        folder={folder}
        quietWhenEmpty={localDrafts > 0}
        tab={tab}
        onRefresh={() => {
          refreshInbox();
          void query.refetch();
        }}
        onFetchMore={fetchMore}
        onPrefetch={prefetchMessage}
        hidden={paneOpen}
      />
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
    </div>
  );
}
