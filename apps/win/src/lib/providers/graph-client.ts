import { base64Encode } from '../split-channel/encoding';
import { buildGraphShareMessage, parseGraphShare, type GraphMessage, type ReadShare, type ShareSendRequest } from '../split-channel/share-mail';
import type { Share } from '../split-channel/threshold';
import { ok, type Result } from '../result';
import { isObject, list, providerRequest, SEND_TIMEOUT_MS, str, type RequestSpec } from './http';
import { walkSharePages } from './share-pages';
import { isShareSubject, MAX_HEADERS, type FetchOptions, type MailAccount, type MailClient, type MessageHeader, type OutgoingEmail, type Page, type ProviderEmail } from './types';

export const GRAPH_EXCLUDE_SHARES = "(not(startsWith(subject, '[Encrypted')) and not(startsWith(subject, 'Private message from')))";
export const GRAPH_SHARE_FILTER = "(startsWith(subject, '[Encrypted') or startsWith(subject, 'Private message from'))";
/** Graph refuses `$orderby` unless the ordered property leads the filter; this bound matches every message. */
export const GRAPH_EPOCH = '1970-01-01T00:00:00Z';
const ORDER = 'receivedDateTime desc';
const SHARE_SELECT = 'id,subject,body,from,internetMessageHeaders,receivedDateTime';

const FOLDER_PATHS: Record<string, string> = {
  spam: '/mailFolders/junkemail/messages',
  archive: '/mailFolders/archive/messages',
  drafts: '/mailFolders/drafts/messages',
  sent: '/mailFolders/sentitems/messages',
};

const enc = encodeURIComponent;
const iso = (ms: number): string => new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');

const query = (params: Array<[string, string | number]>): string => params.map(([k, v]) => `${k}=${enc(String(v))}`).join('&');

/** The list filter: the time bound first (Graph requires the ordered property to lead), then the rest. */
export function graphListFilter(options: FetchOptions): string {
  const terms = [`receivedDateTime ge ${options.since !== undefined ? iso(options.since) : GRAPH_EPOCH}`, GRAPH_EXCLUDE_SHARES];
  if (options.folder === 'starred') terms.push("flag/flagStatus eq 'flagged'");
  return terms.join(' and ');
}

export const graphShareFilter = (since?: number): string =>
  `receivedDateTime ge ${since !== undefined ? iso(since) : GRAPH_EPOCH} and ${GRAPH_SHARE_FILTER}`;

const address = (v: unknown): string => (isObject(v) && isObject(v.emailAddress) ? str(v.emailAddress.address) : '');
/** The sender as Gmail's From header gives it: "Name <address>", or the address alone when it has no other name. */
const sender = (v: unknown): string => {
  const a = address(v);
  const name = isObject(v) && isObject(v.emailAddress) ? str(v.emailAddress.name).trim() : '';
  return name !== '' && name.toLowerCase() !== a.toLowerCase() ? `${name} <${a}>` : a;
};

function toEmail(m: Record<string, unknown>): ProviderEmail {
  const body = isObject(m.body) ? m.body : {};
  const cc = list(m.ccRecipients).map(address).filter((a) => a !== '');
  const email: ProviderEmail = {
    id: str(m.id),
    provider: 'outlook',
    from: sender(m.from),
    to: list(m.toRecipients).map(address).filter((a) => a !== ''),
    subject: str(m.subject),
    body: str(body.content),
    contentType: str(body.contentType).toLowerCase().includes('html') ? 'text/html' : 'text/plain',
    attachments: [],
    timestamp: Date.parse(str(m.receivedDateTime)) || 0,
    labels: list(m.categories).filter((c): c is string => typeof c === 'string'),
    isRead: m.isRead === true,
    threadId: str(m.conversationId),
  };
  if (cc.length > 0) email.cc = cc;
  return email;
}

const recipients = (addresses: readonly string[] | undefined) => (addresses ?? []).map((a) => ({ emailAddress: { address: a } }));

/** The Microsoft Graph v1.0 client; `base` is the API origin (default https://graph.microsoft.com). */
export class GraphClient implements MailClient {
  readonly provider = 'outlook' as const;
  private readonly root: string;
  private readonly origin: string;

  constructor(base: string) {
    this.origin = base.replace(/\/+$/, '');
    this.root = `${this.origin}/v1.0/me`;
  }

  private call(account: MailAccount, spec: Omit<RequestSpec, 'token' | 'url'> & { path?: string; url?: string }) {
    return providerRequest('outlook', { ...spec, url: spec.url ?? `${this.root}${spec.path ?? ''}`, token: account.accessToken });
  }

  /** A next link is followed only when it points at the same service, so a token never leaves for another host. */
  private nextLink(pageToken: string): string | null {
    return pageToken.startsWith(`${this.root}/`) ? pageToken : null;
  }

  private async listPage(account: MailAccount, url: string, headers?: Record<string, string>): Promise<Result<{ value: Record<string, unknown>[]; next?: string }>> {
    const got = await this.call(account, { url, ...(headers ? { headers } : {}) });
    if (!got.ok) return got;
    const body = isObject(got.value.json) ? got.value.json : {};
    const next = str(body['@odata.nextLink']);
    return ok({ value: list(body.value).filter(isObject), ...(next ? { next } : {}) });
  }

  private pageOf(value: Record<string, unknown>[], next?: string): Page<ProviderEmail> {
    const items = value.map(toEmail).filter((e) => !isShareSubject(e.subject));
    return next ? { items, nextPageToken: next } : { items };
  }

  async fetchEmails(account: MailAccount, options: FetchOptions = {}): Promise<Result<Page<ProviderEmail>>> {
    const url = options.pageToken
      ? this.nextLink(options.pageToken)
      : `${this.root}${FOLDER_PATHS[options.folder ?? 'inbox'] ?? '/messages'}?${query([
          ['$top', options.maxResults ?? 20],
          ['$orderby', ORDER],
          ['$filter', graphListFilter(options)],
        ])}`;
    if (url === null) return ok({ items: [] });
    const page = await this.listPage(account, url);
    return page.ok ? ok(this.pageOf(page.value.value, page.value.next)) : page;
  }

  /** Graph answers `$search` only on its own: the share exclusion is applied to the results here. */
  async searchMessages(account: MailAccount, text: string, maxResults = 20): Promise<Result<Page<ProviderEmail>>> {
    const url = `${this.root}/messages?${query([
      ['$top', maxResults],
      ['$search', `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`],
    ])}`;
    const page = await this.listPage(account, url);
    return page.ok ? ok(this.pageOf(page.value.value, page.value.next)) : page;
  }

  /** Every internet header of one message; Graph gives them only when they are asked for by name. */
  async getHeaders(account: MailAccount, id: string): Promise<Result<MessageHeader[]>> {
    const got = await this.call(account, { path: `/messages/${enc(id)}?$select=internetMessageHeaders` });
    if (!got.ok) return got;
    const headers = list(isObject(got.value.json) ? got.value.json.internetMessageHeaders : undefined).filter(isObject);
    return ok(headers.slice(0, MAX_HEADERS).map((h) => ({ name: str(h.name), value: str(h.value) })));
  }

  async getEmail(account: MailAccount, id: string): Promise<Result<ProviderEmail>> {
    const got = await this.call(account, { path: `/messages/${enc(id)}` });
    if (!got.ok) return got;
    return ok(toEmail(isObject(got.value.json) ? got.value.json : {}));
  }

  private async post(account: MailAccount, message: Record<string, unknown>): Promise<Result<string>> {
    const sent = await this.call(account, { method: 'POST', path: '/sendMail', body: { message }, timeoutMs: SEND_TIMEOUT_MS });
    if (!sent.ok) return sent;
    if (sent.value.status === 202) return ok('accepted');
    const id = isObject(sent.value.json) ? str(sent.value.json.id) : '';
    return ok(id || 'ok');
  }

  sendEmail(account: MailAccount, email: OutgoingEmail): Promise<Result<string>> {
    const message: Record<string, unknown> = {
      subject: email.subject,
      body: { contentType: email.contentType === 'text/html' ? 'HTML' : 'Text', content: email.body },
      toRecipients: recipients(email.to),
    };
    if (email.cc && email.cc.length > 0) message.ccRecipients = recipients(email.cc);
    if (email.bcc && email.bcc.length > 0) message.bccRecipients = recipients(email.bcc);
    if (email.attachments && email.attachments.length > 0) {
      message.attachments = email.attachments.map((a) => ({
        '@odata.type': '#microsoft.graph.fileAttachment',
        name: a.filename,
        contentType: a.mimeType,
        contentBytes: base64Encode(a.data),
      }));
    }
    return this.post(account, message);
  }

  sendShare(account: MailAccount, request: ShareSendRequest): Promise<Result<string>> {
    return this.post(account, buildGraphShareMessage(request, account.email));
  }

  async fetchShares(account: MailAccount, options: FetchOptions = {}): Promise<Result<Page<ReadShare>>> {
    const url = options.pageToken
      ? this.nextLink(options.pageToken)
      : `${this.root}/messages?${query([
          ['$top', options.maxResults ?? 50],
          ['$orderby', ORDER],
          ['$select', SHARE_SELECT],
          ['$filter', graphShareFilter(options.since)],
        ])}`;
    if (url === null) return ok({ items: [] });
    const page = await this.listPage(account, url, { Prefer: 'outlook.body-content-type="text"' });
    if (!page.ok) return page;
    const items = page.value.value
      .filter((m) => !options.skipIds?.has(str(m.id)))
      .map((m) => parseGraphShare(m as GraphMessage))
      .filter((r): r is ReadShare => r !== null);
    return ok(page.value.next ? { items, nextPageToken: page.value.next } : { items });
  }

  fetchAllShares(account: MailAccount, options: { maxShares?: number } = {}): AsyncGenerator<Result<Share[]>> {
    return walkSharePages((pageToken) => this.fetchShares(account, { maxResults: 50, ...(pageToken ? { pageToken } : {}) }), options.maxShares);
  }

  async trashMessage(account: MailAccount, id: string): Promise<Result<void>> {
    const done = await this.call(account, { method: 'POST', path: `/messages/${enc(id)}/move`, body: { destinationId: 'deleteditems' } });
    return done.ok ? ok(undefined) : done;
  }

  async modifyLabels(account: MailAccount, id: string, add: string[], remove: string[]): Promise<Result<void>> {
    const got = await this.call(account, { path: `/messages/${enc(id)}?$select=categories` });
    if (!got.ok) return got;
    const current = list(isObject(got.value.json) ? got.value.json.categories : undefined).filter((c): c is string => typeof c === 'string');
    const next = [...new Set([...current, ...add])].filter((c) => !remove.includes(c));
    const done = await this.call(account, { method: 'PATCH', path: `/messages/${enc(id)}`, body: { categories: next } });
    return done.ok ? ok(undefined) : done;
  }

  async listCategories(account: MailAccount): Promise<Result<unknown[]>> {
    const got = await this.call(account, { path: '/outlook/masterCategories' });
    return got.ok ? ok(list(isObject(got.value.json) ? got.value.json.value : undefined)) : got;
  }

  async createCategory(account: MailAccount, name: string, color = 'none'): Promise<Result<unknown>> {
    const made = await this.call(account, { method: 'POST', path: '/outlook/masterCategories', body: { displayName: name, color } });
    return made.ok ? ok(made.value.json) : made;
  }

  async deleteCategory(account: MailAccount, id: string): Promise<Result<void>> {
    const done = await this.call(account, { method: 'DELETE', path: `/outlook/masterCategories/${enc(id)}` });
    return done.ok ? ok(undefined) : done;
  }

  async checkHealth(account: MailAccount): Promise<Result<boolean>> {
    const got = await this.call(account, { url: this.root });
    return got.ok ? ok(true) : got;
  }
}
