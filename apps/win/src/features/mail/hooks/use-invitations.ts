import { useMemo } from 'react';
import { defaultMailDeps } from '../deps';
import { sendInvite } from '../send/invitations';
import { useInvitationStore } from '../stores/invitation-store';

export function useInvitations() {
  return useMemo(() => {
    const deps = defaultMailDeps();
    return {
      sendInvite: (address: string) => sendInvite(address, deps),
      hasPendingInvite: (address: string) => useInvitationStore.getState().hasPendingInvite(address),
    };
  }, []);
}
