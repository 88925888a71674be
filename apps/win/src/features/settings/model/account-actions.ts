import { connectDesktopAccount, sendAnalyticsEvent, ssoLogout, startOAuthFlow, useAccountsStore, type ConnectedAccount, type Provider } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { useDeliveryStore, useInvitationStore, useScheduledStore } from '../../mail';
import { useSearchStore } from '../../search';
import { deleteServerCopies } from '../../sync';
import { productApiRequest } from '../../../lib/api/product-api';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { closePageStorage } from '../../../lib/storage/idb';
import { clearSessions, removeSession } from '../../../lib/storage/session-database';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useSecurityLog } from '../../../stores/security-log';
import { useSettingsStore } from '../../../stores/settings-store';
import { useToastStore } from '../../../stores/toast-store';
import { isAccountMail } from './account-mail';
import { deletePageDatabases, MAIL_DATABASES } from './forget-page';

export const SETTINGS_TEXTS = {
  deleted: 'All data has been deleted.',
  notDisconnected: (emails: string[]) => `Still connected on this computer: ${emails.join(', ')}.`,
  databasesLeft: (names: string[]) => `Not deleted: ${names.join(', ')}.`,
  storeLeft: (items: string[]) => `Not removed from this computer: ${items.join('; ')}.`,
  storeUnreachable: 'The encrypted mail store on this computer could not be reached and was not removed.',
  serverCopies: 'The Dorv server did not confirm deleting your synced profile and contacts.',
};

/** Asks the product's API server to revoke the account's access token; settles either way. */
function revokeAccess(account: ConnectedAccount): Promise<void> {
  // A session restored without tokens has nothing to revoke.
  if (account.accessToken === '') return Promise.resolve();
  return productApiRequest('oauthRevoke', { params: { provider: account.provider }, body: { token: account.accessToken } }).then(
    () => undefined,
    () => undefined,
  );
}

const shellDisconnect = (account: ConnectedAccount): Promise<boolean> =>
  native.disconnectAccount(account.provider, account.email).then(
    () => true,
    () => false,
  );

const warn = (text: string) => useToastStore.getState().addToast('warning', text, 8_000);

/** The disconnected account's mail leaves the lists at once; the shell deletes it from the store. */
function dropAccountMail(account: ConnectedAccount): void {
  const remaining = useAccountsStore.getState().connectedAccounts;
  const theirs = (m: InboxMessage) => isAccountMail(m, account, remaining);
  useInboxStore.setState((s) => {
    const selectedGone = s.messages.some((m) => m.id === s.selectedId && theirs(m));
    return { messages: s.messages.filter((m) => !theirs(m)), ...(selectedGone ? { selectedId: null, showMessagePane: false } : {}) };
  });
  const search = useSearchStore.getState();
  const kept = search.results.filter((m) => !theirs(m));
  if (kept.length !== search.results.length) search.setResults(kept, Math.max(0, search.totalResults - (search.results.length - kept.length)));
}

/**
 * "Disconnect": revokes the access token and forgets the stored session (neither awaited), forgets the
 * account and its mail on the shell's side (desktop) and in the page. Disconnecting the primary identity
 * deletes all data. Answers false, after saying so, when the shell kept the account.
 */
export async function disconnectOne(account: ConnectedAccount): Promise<boolean> {
  const wasPrimary = useAccountsStore.getState().primaryEmail === account.email;
  if (wasPrimary) {
    // Deleting everything revokes and disconnects every account itself.
    const outcome = await deleteAllData();
    return outcome.complete;
  }
  void revokeAccess(account);
  void removeSession(account.provider, account.email);
  const ok = isDesktopShell() ? await shellDisconnect(account) : true;
  useAccountsStore.getState().removeAccount(account.provider, account.email);
  dropAccountMail(account);
  if (!ok) warn(SETTINGS_TEXTS.notDisconnected([account.email]));
  return ok;
}

/**
 * "Connect …" and "Reconnect": the shell's sign-in on the desktop, the browser's flow otherwise. A sign-in
 * the shell could not complete says why (Yahoo not offered yet, cancelled, offline), as the sign-in page
 * does; a button that silently does nothing reads as broken.
 */
export async function connectProvider(provider: Provider): Promise<void> {
  if (!isDesktopShell()) return void (await startOAuthFlow(provider));
  const connected = await connectDesktopAccount(provider);
  if (!connected.ok) warn(connected.error.message);
}

/**
 * "Log out": every stored session goes, on the shell's side too (which deletes each account's mail from the
 * store), then the single sign-on session ends. None of the mail may be listed to whoever signs in next: the
 * page's copies of secure messages are deleted and the page starts afresh at `/` (`leave`), so nothing held
 * in memory (the lists, the shares collected for rebuilding) survives. Settings, contacts and drafts stay:
 * "Delete account" erases those.
 */
export async function logOut(leave: () => void = () => window.location.assign('/')): Promise<void> {
  await clearSessions();
  const failed: string[] = [];
  for (const account of [...useAccountsStore.getState().connectedAccounts]) {
    if (isDesktopShell() && !(await shellDisconnect(account))) failed.push(account.email);
    useAccountsStore.getState().removeAccount(account.provider, account.email);
  }
  await ssoLogout();
  useInboxStore.getState().clear();
  useSearchStore.getState().clear();
  // The shell kept these accounts and their mail, and starts with them again: the page stays to say so.
  if (failed.length > 0) {
    warn(SETTINGS_TEXTS.notDisconnected(failed));
    return;
  }
  // No page database may be written again before the page starts afresh: a delayed save of the secure
  // message cache would bring the deleted copies back.
  closePageStorage();
  await deletePageDatabases(indexedDB, MAIL_DATABASES);
  leave();
}

/** Empties the page's stores so nothing held in memory is shown or written back after the databases are gone. */
function resetStores(): void {
  useAccountsStore.setState({ connectedAccounts: [], primaryEmail: null, pendingOAuth: null, knownProviders: [] });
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

/** On the desktop a restored session holds no access token: the shell refreshes one so it can be revoked. */
async function withFreshToken(account: ConnectedAccount): Promise<ConnectedAccount> {
  if (!isDesktopShell()) return account;
  try {
    const fresh = await native.refreshOauthToken(account.provider, account.email);
    return { ...account, accessToken: fresh.accessToken };
  } catch {
    return account;
  }
}

/**
 * The shell's part: every account, the encrypted mail store and its keys, and the window's web data; what
 * stayed, in the user's words.
 */
async function forgetOnThisComputer(): Promise<string[]> {
  if (!isDesktopShell()) return [];
  try {
    const report = await native.forgetLocalData();
    return report.complete ? [] : [SETTINGS_TEXTS.storeLeft(report.left)];
  } catch {
    return [SETTINGS_TEXTS.storeUnreachable];
  }
}

export type DeleteOutcome = { complete: boolean; message: string };

/**
 * "Delete account": deletes the server copies, revokes every account's access, forgets everything on this
 * computer (the shell's store and keys, the page's databases), empties the stores, then reloads the page.
 * The toast says "All data has been deleted." only when every part confirmed it; otherwise it names what is left.
 */
export async function deleteAllData(reload: () => void = () => window.location.reload()): Promise<DeleteOutcome> {
  // The server copies go first: on the desktop their deletion is authorised with an account's access
  // token, which the revocation below ends.
  const serverGone = await deleteServerCopies();
  const accounts = await Promise.all(useAccountsStore.getState().connectedAccounts.map(withFreshToken));
  await Promise.all(accounts.map(revokeAccess));
  // No page database may be opened again before the reload: a delayed save would bring one back.
  closePageStorage();
  const databasesLeft = await deletePageDatabases();
  // The shell's part comes after the page's databases: it also clears the window's web data, so what the
  // page wrote until now (its local storage included) goes with it. The stores are emptied only then:
  // an empty accounts store shows the sign-in page, which must not come before everything is gone.
  const shellLeft = await forgetOnThisComputer();
  sendAnalyticsEvent('account_deleted', 0);
  resetStores();
  const remains = [
    ...shellLeft,
    ...(databasesLeft.length > 0 ? [SETTINGS_TEXTS.databasesLeft(databasesLeft)] : []),
    ...(serverGone ? [] : [SETTINGS_TEXTS.serverCopies]),
  ];
  const outcome = remains.length === 0 ? { complete: true, message: SETTINGS_TEXTS.deleted } : { complete: false, message: remains.join(' ') };
  useToastStore.getState().addToast(outcome.complete ? 'success' : 'warning', outcome.message, 8_000);
  setTimeout(reload, 4_000);
  return outcome;
}
