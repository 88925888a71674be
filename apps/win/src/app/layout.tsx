import { useCallback, useEffect, useRef } from 'react';
import { Outlet, useNavigate } from 'react-router';
import { ComposePanel } from '../features/compose';
import { IdleSummaryBanner, IdleSummaryWatcher, ModelSetupRunner } from '../features/ai';
import { providerBrand, useAccountsStore } from '../features/accounts';
import { queryClient } from '../lib/query-client';
import { useInboxStore, type InboxMessage } from '../stores/inbox-store';
import { useScrollTopOnPage } from './page-scroll';
import { useShellEvents } from './shell-events';
import { AppHeader, BackfillBanner, MailSidebar, OfflineBanner, UpdateBanner, useDocumentTitle } from '../features/inbox';

/** The connected addresses, the primary first as connected; each with its provider. */
function AccountList() {
  const accounts = useAccountsStore((s) => s.connectedAccounts);
  const primaryEmail = useAccountsStore((s) => s.primaryEmail);
  return (
    <section aria-label="Connected accounts" className="mt-auto border-t border-line px-3 pt-3">
      <h2 className="mb-2 text-xs font-semibold uppercase tracking-wide text-muted">Accounts</h2>
      <ul className="m-0 flex list-none flex-col gap-1 p-0">
        {accounts.map((a) => (
          <li key={`${a.provider}:${a.email}`} className="flex items-center gap-2 text-sm" title={`${providerBrand(a.provider)} account`}>
            <span
              aria-hidden="true"
              className={`size-2 shrink-0 rounded-full ${a.provider === 'gmail' ? 'bg-gmail' : a.provider === 'outlook' ? 'bg-outlook' : 'bg-yahoo'}`}
            />
            <span className="truncate">{a.email}</span>
            {a.email === primaryEmail && <span className="ml-auto text-xs text-muted">Primary</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

/** The application frame: navigation, the page, and the compose panel; accents follow the primary provider. */
export function AppLayout() {
  const provider = useAccountsStore((s) => s.connectedAccounts.find((a) => a.email === s.primaryEmail)?.provider ?? 'gmail');
  const composeOpen = useInboxStore((s) => s.isComposeOpen);
  const navigate = useNavigate();
  const closeCompose = useCallback(() => useInboxStore.getState().setComposeOpen(false), []);

  // The shell's menu, navigation and sync events reach every page of the application.
  const onNewMessages = useCallback((messages: InboxMessage[]) => useInboxStore.getState().addMessages(messages), []);
  const onCompose = useCallback(() => useInboxStore.getState().setComposeOpen(true), []);
  const onRefresh = useCallback(() => void queryClient.invalidateQueries({ queryKey: ['inbox'] }), []);
  const onNavigate = useCallback((path: string) => void navigate(path), [navigate]);
  useShellEvents({ onNewMessages, onCompose, onRefresh, onNavigate });
  useDocumentTitle();
  const main = useRef<HTMLElement>(null);
  useScrollTopOnPage(main);

  useEffect(() => {
    document.body.classList.add('app-shell');
    return () => document.body.classList.remove('app-shell');
  }, []);

  return (
    <div className="app-layout" data-provider={provider}>
      <a href="#main" className="skip-link">
        Skip to main content
      </a>
      <AppHeader />
      <nav className="app-nav" aria-label="Mailbox">
        <MailSidebar footer={<AccountList />} />
      </nav>
      <main id="main" ref={main} className="app-main">
        <UpdateBanner />
        <BackfillBanner />
        <OfflineBanner />
        <IdleSummaryBanner />
        <Outlet />
      </main>
      <ModelSetupRunner />
      <IdleSummaryWatcher />
      {composeOpen && <ComposePanel onClose={closeCompose} />}
    </div>
  );
}
