import { useMemo } from 'react';
import { ContactsPage, type ContactInvites } from '../features/contacts';
import { useInvitations, useInvitationStore } from '../features/mail';

/** The contacts page with the invitations of the send pipeline. */
export default function Contacts() {
  const { sendInvite, hasPendingInvite } = useInvitations();
  const invitations = useInvitationStore((s) => s.invitations);
  const invites = useMemo<ContactInvites>(
    () => ({ isPending: hasPendingInvite, send: (address) => void sendInvite(address) }),
    // A new invitation list re-reads which addresses are pending.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sendInvite, hasPendingInvite, invitations],
  );
  return <ContactsPage invites={invites} />;
}
