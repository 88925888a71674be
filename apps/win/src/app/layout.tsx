import { useEffect } from 'react';
import { NavLink, Outlet } from 'react-router';
import { IdleSummaryBanner, IdleSummaryWatcher, ModelSetupRunner } from '../features/ai';
import { useAccountsStore } from '../stores/accounts-store';
import { useInboxStore } from '../stores/inbox-store';

const NAV: Array<[string, string]> = [
  ['/app', 'Inbox'],
  ['/app/starred', 'Starred'],
  ['/app/snoozed', 'Snoozed'],
  ['/app/sent', 'Sent'],
  ['/app/drafts', 'Drafts'],
  ['/app/spam', 'Spam'],
  ['/app/archive', 'Archive'],
  ['/app/contacts', 'Contacts'],
  ['/app/search', 'Search'],
  ['/app/filters', 'Filters'],
  ['/app/pending', 'Pending'],
  ['/app/deferred', 'Deferred'],
  ['/app/security', 'Security'],
  ['/app/settings', 'Settings'],
  ['/app/about', 'About'],
];

function ComposePanel() {
  const close = () => useInboxStore.getState().setComposeOpen(false);
  return (
    <aside className="compose-panel" aria-label="New message">
      <header>
        <h2>New message</h2>
        <button type="button" onClick={close}>
          Close
        </button>
      </header>
      <p>Writing messages is not available yet.</p>
    </aside>
  );
}

/** The application frame: navigation, the page, and the compose panel; accents follow the primary provider. */
export function AppLayout() {
  const provider = useAccountsStore((s) => s.accounts.find((a) => a.email === s.primaryEmail)?.provider ?? 'gmail');
  const composeOpen = useInboxStore((s) => s.isComposeOpen);

  useEffect(() => {
    document.body.classList.add('app-shell');
    return () => document.body.classList.remove('app-shell');
  }, []);

  return (
    <div className="app-layout" data-provider={provider}>
      <nav className="app-nav" aria-label="Mailbox">
        <div className="brand">Dorv</div>
        {NAV.map(([to, label]) => (
          <NavLink key={to} to={to} end={to === '/app'}>
            {label}
          </NavLink>
        ))}
      </nav>
      <main className="app-main">
        <IdleSummaryBanner />
        <Outlet />
      </main>
      <ModelSetupRunner />
      <IdleSummaryWatcher />
      {composeOpen && <ComposePanel />}
    </div>
  );
}
