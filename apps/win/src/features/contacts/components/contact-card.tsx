import type { Contact } from '../stores/contacts-store';
import { T, TIER_LABEL } from '../texts';
import { ContactAvatar } from './contact-avatar';

const TIER_CLASS = { none: 'text-muted', blue: 'text-blue-600', green: 'text-emerald-600' } as const;
const button = 'rounded-full border border-line bg-transparent px-2.5 py-0.5 text-xs text-fg hover:bg-black/5 dark:hover:bg-white/10';

/** One contact: avatar, name and badges, tier, its addresses, what can be done with it, and its invitation. */
export function ContactCard({
  contact,
  onEdit,
  onDelete,
  onShare,
  invite,
}: {
  contact: Contact;
  onEdit(): void;
  onDelete(): void;
  onShare(): void;
  /** A contact with one address can be invited to Dorv; null without invitations (the web site's own page). */
  invite: { pending: boolean; send(): void } | null;
}) {
  const tier = contact.securityTier ?? 'none';
  return (
    <li className="flex gap-3 rounded-xl border border-line p-3" aria-label={contact.name}>
      <ContactAvatar name={contact.name} photoUrl={contact.photoUrl} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">{contact.name}</span>
          {contact.isEnterprise && <span className="rounded-full bg-violet-500/15 px-2 text-xs">{T.enterprise}</span>}
          {contact.source === 'imported' && <span className="rounded-full bg-black/5 px-2 text-xs dark:bg-white/10">{T.imported}</span>}
          <span className={`text-xs font-semibold ${TIER_CLASS[tier]}`} aria-label={`Security: ${TIER_LABEL[tier]}`}>
            {TIER_LABEL[tier]}
          </span>
          <span className="ml-auto flex gap-1.5">
            <button type="button" className={button} onClick={onEdit}>
              {T.edit}
            </button>
            <button type="button" className={button} onClick={onDelete}>
              {T.delete}
            </button>
            <button type="button" className={button} onClick={onShare}>
              {T.shareQr}
            </button>
          </span>
        </div>
        <ul className="m-0 list-none p-0 text-xs text-muted">
          {contact.channels.map((c) => (
            <li key={c.email}>
              {c.provider} · {c.email}
            </li>
          ))}
        </ul>
        {contact.channels.length === 1 && invite &&
          (invite.pending ? (
            <span className="text-xs text-muted">{T.invitationPending}</span>
          ) : (
            <button type="button" className={`${button} w-fit`} onClick={invite.send}>
              {T.inviteToDorv}
            </button>
          ))}
      </div>
    </li>
  );
}
