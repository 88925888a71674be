import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { useDeliveryStore, useInvitationStore, useScheduledStore } from '../../mail';
import { useSearchStore } from '../../search';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSecurityLog } from '../../../stores/security-log';
import { useSettingsStore } from '../../../stores/settings-store';
import { useToastStore } from '../../../stores/toast-store';
import { deletePageDatabases } from './forget-page';

export const SETTINGS_TEXTS = {
  deleted: 'All data has been deleted.',
  /** The native side has no command yet that removes its encrypted mail store: say so rather than claim it. */
  storeRemains: 'The encrypted mail store on this computer was not removed.',
  notDisconnected: (emails: string[]) => `Still connected on this computer: ${emails.join(', ')}.`,
  databasesLeft: (names: string[]) => `Not deleted: ${names.join(', ')}.`,
};

/**
 * Forgets one account on both sides: the shell's stored credentials and poller entry (desktop), then the
 * page's session. Returns false when the shell refused, so callers never report a removal that did not happen.
 */
export async function disconnectOne(account: ConnectedAccount): Promise<boolean> {
  let ok = true;
  if (isDesktopShell()) ok = await native.disconnectAccount(account.provider, account.email).then(() => true, () => false);
  const wasPrimary = useAccountsStore.getState().primaryEmail === account.email;
  useAccountsStore.getState().removeAccount(account.provider, account.email);
  if (wasPrimary) await deleteAllData();
  return ok;
}

async function disconnectAll(): Promise<string[]> {
  const failed: string[] = [];
  for (const account of [...useAccountsStore.getState().connectedAccounts]) {
    if (isDesktopShell() && !(await native.disconnectAccount(account.provider, account.email).then(() => true, () => false))) failed.push(account.email);
    useAccountsStore.getState().removeAccount(account.provider, account.email);
  }
  return failed;
}

/** "Log out": every account's stored session goes, on the shell's side too. */
export async function logOut(): Promise<void> {
  const failed = await disconnectAll();
  if (failed.length > 0) useToastStore.getState().addToast('warning', SETTINGS_TEXTS.notDisconnected(failed), 8_000);
}

/** Empties the page's stores so nothing held in memory is written back after the databases are gone. */
function resetStores(): void {
  useAccountsStore.setState({ connectedAccounts: [], primaryEmail: null, pendingOAuth: null });
  useInboxStore.setState({ messages: [], selectedId: null });
  useSearchStore.getState().clear();
  useDraftsStore.getState().clearDrafts();
  useDeliveryStore.getState().clear();
  useContactsStore.getState().setContacts([]);
  useSecurityLog.getState().clearEvents();
  useInvitationStore.getState().clear();
  useScheduledStore.getState().clear();
  useSettingsStore.setState({ serverUrl: '', pollIntervalMs: 30_000, sidebarCollapsed: false, theme: 'light' });
}

export type DeleteOutcome = { complete: boolean; message: string };

/** Deletes everything this program can reach and says exactly what is left; then the page starts again. */
export async function deleteAllData(reload: () => void = () => window.location.reload()): Promise<DeleteOutcome> {
  const failed = await disconnectAll();
  resetStores();
  const left = await deletePageDatabases();
  const remains = [
    ...(failed.length > 0 ? [SETTINGS_TEXTS.notDisconnected(failed)] : []),
    ...(left.length > 0 ? [SETTINGS_TEXTS.databasesLeft(left)] : []),
    ...(isDesktopShell() ? [SETTINGS_TEXTS.storeRemains] : []),
  ];
  const outcome = remains.length === 0 ? { complete: true, message: SETTINGS_TEXTS.deleted } : { complete: false, message: remains.join(' ') };
  useToastStore.getState().addToast(outcome.complete ? 'success' : 'warning', outcome.message, 8_000);
  setTimeout(reload, 4_000);
  return outcome;
}
