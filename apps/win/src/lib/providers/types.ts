import type { Attachment } from '../split-channel/secure-message';
import type { ReadShare, ShareSendRequest } from '../split-channel/share-mail';
import type { Share } from '../split-channel/threshold';
import type { Result } from '../result';

export type MailProvider = 'gmail' | 'outlook' | 'yahoo';

/** A mail as the clients hand it over. */
export type ProviderEmail = {
  id: string;
  provider: MailProvider;
  from: string;
  to: string[];
  cc?: string[];
  subject: string;
  body: string;
  contentType: 'text/plain' | 'text/html';
  attachments: Attachment[];
  timestamp: number;
  labels: string[];
  isRead: boolean;
  threadId?: string;
  unsubscribeUrl?: string;
};

export type OutgoingEmail = {
  to: string[];
  cc?: string[];
  bcc?: string[];
  subject: string;
  body: string;
  contentType: 'text/plain' | 'text/html';
  /** With an HTML body: the same message as plain text, sent alongside for readers without HTML. */
  textAlternative?: string;
  attachments?: Attachment[];
  inReplyTo?: string;
  /** Kept for the caller; never sent. */
  threadId?: string;
};

export const FOLDERS = ['inbox', 'starred', 'spam', 'archive', 'drafts', 'sent'] as const;
export type Folder = (typeof FOLDERS)[number];

export type FetchOptions = {
  maxResults?: number;
  pageToken?: string;
  folder?: string;
  since?: number;
  /** Share lists: provider message ids already read, which are not fetched again. */
  skipIds?: ReadonlySet<string>;
};
export type Page<T> = { items: T[]; nextPageToken?: string };

/** One header of a message as the provider gives it. */
export type MessageHeader = { name: string; value: string };
/** More headers than this in one message are not read. */
export const MAX_HEADERS = 500;

/** The account a call is made for: its address and a fresh access token. */
export type MailAccount = { email: string; accessToken: string };

/** One operation set over Gmail, Microsoft Graph and the Yahoo relay; no operation throws. */
export interface MailClient {
  readonly provider: MailProvider;
  sendEmail(account: MailAccount, email: OutgoingEmail): Promise<Result<string>>;
  fetchEmails(account: MailAccount, options?: FetchOptions): Promise<Result<Page<ProviderEmail>>>;
  getEmail(account: MailAccount, id: string): Promise<Result<ProviderEmail>>;
  sendShare(account: MailAccount, request: ShareSendRequest): Promise<Result<string>>;
  fetchShares(account: MailAccount, options?: FetchOptions): Promise<Result<Page<ReadShare>>>;
  fetchAllShares(account: MailAccount, options?: { maxShares?: number }): AsyncGenerator<Result<Share[]>>;
  searchMessages(account: MailAccount, query: string, maxResults?: number): Promise<Result<Page<ProviderEmail>>>;
  trashMessage(account: MailAccount, id: string): Promise<Result<void>>;
  checkHealth(account: MailAccount): Promise<Result<boolean>>;
}

/** Share mails are recognised by their subjects and kept out of regular lists. */
export const SHARE_SUBJECT_PREFIXES = ['[Encrypted', 'Private message from'] as const;
export const isShareSubject = (subject: string): boolean => SHARE_SUBJECT_PREFIXES.some((p) => subject.startsWith(p));
