import { useState, type ReactNode } from 'react';
import { NavLink } from 'react-router';
import { Icon, type IconName } from '../../../components/icons';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore } from '../../../stores/inbox-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { useDeliveryStore } from '../../mail';
import { inFolder } from '../model/list-pipeline';

type Link = { to: string; label: string; icon: IconName; badge?: number };

function SideLink({ to, label, icon, badge }: Link) {
  return (
    <NavLink
      to={to}
      end={to === '/app'}
      // A folder's link shows its list, also when it is the page already shown with a message open.
      onClick={() => useInboxStore.getState().setShowMessagePane(false)}
      className={({ isActive }) =>
        `flex items-center gap-3 rounded-full px-4 py-1.5 text-[0.92rem] no-underline ${isActive ? 'bg-nav-active font-semibold text-fg' : 'text-fg hover:bg-black/5 dark:hover:bg-white/5'}`
      }
    >
      <Icon name={icon} size={17} />
      <span className="flex-1">{label}</span>
      {badge !== undefined && badge > 0 && <span className="font-mono text-xs text-muted">{badge}</span>}
    </NavLink>
  );
}

/** The side bar: Compose, the mail folders, "More" for the rest, and the labels that filter the list. */
export function MailSidebar({ footer }: { footer?: ReactNode }) {
  const [more, setMore] = useState(false);
  const sent = useDeliveryStore((s) => s.records.length);
  const drafts = useDraftsStore((s) => s.drafts.length);
  // The unread messages the inbox list shows: a snoozed one is away until its time, one's own sent copy is in Sent.
  const inboxUnread = useInboxStore((s) => s.messages.filter((m) => !m.isRead && !m.isDeleted && inFolder(m, 'inbox', Date.now())).length);
  const labels = useLabelsStore((s) => s.labels);
  const activeLabel = useInboxStore((s) => s.filterByLabel);

  const main: Link[] = [
    { to: '/app', label: 'Inbox', icon: 'inbox', badge: inboxUnread },
    { to: '/app/starred', label: 'Starred', icon: 'star' },
    { to: '/app/snoozed', label: 'Snoozed', icon: 'clock' },
    { to: '/app/sent', label: 'Sent', icon: 'send', badge: sent },
    { to: '/app/drafts', label: 'Drafts', icon: 'file', badge: drafts },
    { to: '/app/search', label: 'Search', icon: 'search' },
  ];
  const extra: Link[] = [
    { to: '/app/contacts', label: 'Contacts', icon: 'mail' },
    { to: '/app/pending', label: 'Pending', icon: 'clock' },
    { to: '/app/filters', label: 'Filters', icon: 'tag' },
    { to: '/app/spam', label: 'Spam', icon: 'alert' },
    { to: '/app/archive', label: 'Archive', icon: 'archive' },
  ];

  return (
    <div className="flex h-full flex-col gap-0.5 px-2 pb-3">
      <button
        type="button"
        title="Compose (C)"
        onClick={() => useInboxStore.getState().setComposeOpen(true)}
        className="mb-3 ml-1 mt-1 inline-flex w-fit items-center gap-3 rounded-2xl border-0 bg-accent px-5 py-3.5 text-[0.95rem] font-medium text-white shadow-sm hover:shadow-md"
      >
        <Icon name="pen" size={18} /> Compose
      </button>
      {main.map((l) => (
        <SideLink key={l.to} {...l} />
      ))}
      <button
        type="button"
        aria-expanded={more}
        onClick={() => setMore((m) => !m)}
        className="flex items-center gap-3 rounded-full border-0 bg-transparent px-4 py-1.5 text-left text-[0.92rem] text-muted hover:bg-black/5 dark:hover:bg-white/5"
      >
        <Icon name="chevronRight" size={17} className={more ? '-rotate-90' : 'rotate-90'} />
        {more ? 'Less' : 'More'}
      </button>
      {more && extra.map((l) => <SideLink key={l.to} {...l} />)}
      {labels.length > 0 && (
        <section aria-label="Labels" className="mt-4">
          <h2 className="m-0 mb-1 px-4 text-xs font-semibold uppercase tracking-wider text-muted">Labels</h2>
          {labels.map((l) => (
            <button
              key={l.id}
              type="button"
              aria-label={`Filter by label: ${l.name}`}
              aria-pressed={activeLabel === l.id}
              onClick={() => useInboxStore.getState().setFilterByLabel(activeLabel === l.id ? null : l.id)}
              className={`flex w-full items-center gap-3 rounded-full border-0 px-4 py-1.5 text-left text-[0.92rem] ${activeLabel === l.id ? 'bg-nav-active font-semibold' : 'bg-transparent hover:bg-black/5 dark:hover:bg-white/5'}`}
            >
              <span aria-hidden className="h-2.5 w-2.5 rounded-full" style={{ background: l.color }} />
              <span className="truncate">{l.name}</span>
            </button>
          ))}
        </section>
      )}
      {footer}
    </div>
  );
}
