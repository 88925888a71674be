import { err, type Result } from '../../../lib/result';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import type { Provider, RegularMail } from '../../../stores/inbox-store';

/** The account a provider call is made for: its address and a fresh access token. */
export type MailAccount = { email: string; accessToken: string };

export type FolderPage = { items: RegularMail[]; nextPageToken?: string };

/**
 * What the inbox views and the mailbox tasks need of the provider mail clients and the token manager.
 * Views and tasks take it as a parameter, so tests hand in a recording fake and the page one real set.
 */
export type MailboxPort = {
  accounts(): ConnectedAccount[];
  primaryEmail(): string | null;
  /** A copy of the account with an access token that is not about to expire. */
  ensureFresh(account: ConnectedAccount): Promise<Result<ConnectedAccount>>;
  getEmail(provider: Provider, account: MailAccount, id: string): Promise<Result<RegularMail>>;
  fetchFolder(provider: Provider, account: MailAccount, options: { folder: string; maxResults: number; pageToken?: string }): Promise<Result<FolderPage>>;
  trashMessage(provider: Provider, account: MailAccount, id: string): Promise<Result<void>>;
  /** Gmail's label change of one message (users/me/messages/{id}/modify). */
  modifyGmailLabels(account: MailAccount, id: string, addLabelIds: string[], removeLabelIds: string[]): Promise<Result<void>>;
};

const notAvailable = async <T,>(): Promise<Result<T>> => err('NOT_AVAILABLE', 'Provider mail is not available yet');

/** The page's port until the provider mail clients are wired in: every provider call answers "not available". */
export const pageMailboxPort: MailboxPort = {
  accounts: () => useAccountsStore.getState().connectedAccounts,
  primaryEmail: () => useAccountsStore.getState().primaryEmail,
  ensureFresh: notAvailable,
  getEmail: notAvailable,
  fetchFolder: notAvailable,
  trashMessage: notAvailable,
  modifyGmailLabels: notAvailable,
};

/**
 * The connected account that holds a message: its recorded owner (none when that account is gone: another
 * account's token would act on the wrong mailbox), else, owner unknown, the first account of its provider.
 */
export function owningAccount(accounts: readonly ConnectedAccount[], provider: string, ownerEmail?: string): ConnectedAccount | undefined {
  const sameProvider = accounts.filter((a) => a.provider === provider);
  if (ownerEmail) return sameProvider.find((a) => a.email.toLowerCase() === ownerEmail.toLowerCase());
  return sameProvider[0];
}
