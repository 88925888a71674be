import { base64UrlEncode, base64UrlToBytes, utf8Decode, utf8Encode } from '../split-channel/encoding';
import type { Attachment } from '../split-channel/secure-message';
import { buildShareMime, parseGmailShare, type GmailPart, type ReadShare, type ShareSendRequest } from '../split-channel/share-mail';
import type { Share } from '../split-channel/threshold';
import { ok, type Result } from '../result';
import { FETCH_CONCURRENCY, isObject, list, mapBounded, providerError, providerRequest, SEND_TIMEOUT_MS, str, type RequestSpec } from './http';
import { buildRegularMime } from './mime';
import { walkSharePages } from './share-pages';
import { MAX_HEADERS, type FetchOptions, type MailAccount, type MailClient, type MessageHeader, type OutgoingEmail, type Page, type ProviderEmail } from './types';

export const GMAIL_EXCLUDE_SHARES = '-subject:"[Encrypted" -subject:"Private message from"';
export const GMAIL_SHARE_QUERY = '{subject:"[Encrypted" OR subject:"Private message from"}';
const METADATA_HEADERS = ['From', 'To', 'Subject', 'Cc', 'X-Dorv-Version', 'List-Unsubscribe'];

const FOLDER_TERMS: Record<string, string> = {
  starred: 'is:starred',
  spam: 'in:spam',
  archive: '-in:inbox -in:spam -in:trash -in:drafts',
  drafts: 'in:drafts',
  sent: 'in:sent',
};

const enc = encodeURIComponent;

function query(params: Array<[string, string | number | undefined]>): string {
  const parts = params.filter(([, v]) => v !== undefined && v !== '').map(([k, v]) => `${k}=${enc(String(v))}`);
  return parts.length > 0 ? `?${parts.join('&')}` : '';
}

/** The list query of a folder: the share exclusion, the time bound and the folder term, joined by blanks. */
export function gmailListQuery(options: FetchOptions): string {
  const terms = [GMAIL_EXCLUDE_SHARES];
  if (options.since !== undefined) terms.push(`after:${Math.floor(options.since / 1000)}`);
  const folder = FOLDER_TERMS[options.folder ?? 'inbox'];
  if (folder) terms.push(folder);
  return terms.join(' ');
}

type Header = { name: string; value: string };
const headerOf = (headers: Header[], name: string): string =>
  headers.find((h) => h.name.toLowerCase() === name.toLowerCase())?.value ?? '';

const splitAddresses = (text: string): string[] =>
  text
    .split(',')
    .map((a) => a.trim())
    .filter((a) => a !== '');

/** Of the addresses in angle brackets, the first https one, else the first http one. */
export function unsubscribeUrl(header: string): string | undefined {
  const links = [...header.matchAll(/<([^>]*)>/g)].map((m) => m[1]!.trim());
  return links.find((l) => l.startsWith('https://')) ?? links.find((l) => l.startsWith('http://'));
}

const readHeaders = (payload: unknown): Header[] =>
  list(isObject(payload) ? payload.headers : undefined)
    .filter(isObject)
    .map((h) => ({ name: str(h.name), value: str(h.value) }));

function metadataEmail(message: Record<string, unknown>): ProviderEmail | null {
  const headers = readHeaders(message.payload);
  if (headers.length === 0 || headerOf(headers, 'X-Dorv-Version') !== '') return null;
  const labels = list(message.labelIds).filter((l): l is string => typeof l === 'string');
  const cc = splitAddresses(headerOf(headers, 'Cc'));
  const unsubscribe = unsubscribeUrl(headerOf(headers, 'List-Unsubscribe'));
  const email: ProviderEmail = {
    id: str(message.id),
    provider: 'gmail',
    from: headerOf(headers, 'From'),
    to: splitAddresses(headerOf(headers, 'To')),
    subject: headerOf(headers, 'Subject'),
    body: str(message.snippet),
    contentType: 'text/plain',
    attachments: [],
    timestamp: Number(str(message.internalDate)) || 0,
    labels,
    isRead: !labels.includes('UNREAD'),
    threadId: str(message.threadId),
  };
  if (cc.length > 0) email.cc = cc;
  if (unsubscribe) email.unsubscribeUrl = unsubscribe;
  return email;
}

const MAX_DEPTH = 32;

function findPart(parts: GmailPart[] | undefined, mime: string, depth = 0): string | null {
  if (!parts || depth > MAX_DEPTH) return null;
  for (const part of parts) {
    if (part.mimeType === mime && part.body?.data) return part.body.data;
    const inner = findPart(part.parts, mime, depth + 1);
    if (inner !== null) return inner;
  }
  return null;
}

/** A file of a message: its bytes inline, or (as Gmail lists most files) an id to fetch them by. */
type AttachmentPart = { filename: string; mimeType: string; data?: Uint8Array; attachmentId?: string };
/** Files beyond this many are not fetched with the message. */
const MAX_ATTACHMENTS = 50;

function collectAttachments(parts: GmailPart[] | undefined, out: AttachmentPart[], depth = 0): void {
  if (!parts || depth > MAX_DEPTH) return;
  for (const part of parts as Array<GmailPart & { filename?: string; body?: { attachmentId?: string } }>) {
    const mimeType = part.mimeType ?? 'application/octet-stream';
    if (part.filename && part.body?.data) out.push({ filename: part.filename, mimeType, data: base64UrlToBytes(part.body.data) });
    else if (part.filename && typeof part.body?.attachmentId === 'string' && part.body.attachmentId !== '')
      out.push({ filename: part.filename, mimeType, attachmentId: part.body.attachmentId });
    collectAttachments(part.parts, out, depth + 1);
  }
}

function fullEmail(message: Record<string, unknown>): { email: ProviderEmail; files: AttachmentPart[] } | null {
  const payload = (isObject(message.payload) ? message.payload : null) as (GmailPart & Record<string, unknown>) | null;
  const headers = readHeaders(payload);
  if (!payload || headers.length === 0 || headerOf(headers, 'X-Dorv-Version') !== '') return null;
  let body = '';
  let contentType: ProviderEmail['contentType'] = 'text/plain';
  if (payload.body?.data) {
    body = utf8Decode(base64UrlToBytes(payload.body.data));
    if (payload.mimeType === 'text/html') contentType = 'text/html';
  } else {
    const html = findPart(payload.parts, 'text/html');
    const plain = html === null ? findPart(payload.parts, 'text/plain') : null;
    if (html !== null) contentType = 'text/html';
    const data = html ?? plain;
    if (data !== null) body = utf8Decode(base64UrlToBytes(data));
  }
  const files: AttachmentPart[] = [];
  collectAttachments(payload.parts, files);
  const base = metadataEmail({ ...message, payload: { headers } });
  if (!base) return null;
  return { email: { ...base, body, contentType, attachments: [] }, files: files.slice(0, MAX_ATTACHMENTS) };
}

/** The Gmail API v1 client; `base` is the API origin (default https://gmail.googleapis.com). */
export class GmailClient implements MailClient {
  readonly provider = 'gmail' as const;
  private readonly root: string;

  constructor(base: string) {
    this.root = `${base.replace(/\/+$/, '')}/gmail/v1/users/me`;
  }

  private call(account: MailAccount, spec: Omit<RequestSpec, 'token' | 'url'> & { path: string }) {
    return providerRequest('gmail', { ...spec, url: `${this.root}${spec.path}`, token: account.accessToken });
  }

  private async list(account: MailAccount, q: string, options: FetchOptions & { includeSpamTrash?: boolean }, defaultMax: number) {
    return this.call(account, {
      path: `/messages${query([
        ['maxResults', options.maxResults ?? defaultMax],
        ['pageToken', options.pageToken],
        ['q', q],
        ['includeSpamTrash', options.includeSpamTrash ? 'true' : undefined],
      ])}`,
    });
  }

  private async listMetadata(account: MailAccount, q: string, options: FetchOptions & { includeSpamTrash?: boolean }) {
    const listed = await this.list(account, q, options, 20);
    if (!listed.ok) return listed;
    const body = isObject(listed.value.json) ? listed.value.json : {};
    const ids = list(body.messages).filter(isObject).map((m) => str(m.id)).filter((id) => id !== '');
    const fetched = await mapBounded(ids, FETCH_CONCURRENCY, async (id) => {
      const one = await this.call(account, {
        path: `/messages/${enc(id)}${query([['format', 'metadata']])}&${METADATA_HEADERS.map((h) => `metadataHeaders=${enc(h)}`).join('&')}`,
      });
      return one.ok && isObject(one.value.json) ? metadataEmail(one.value.json) : null;
    });
    const page: Page<ProviderEmail> = { items: fetched.filter((m): m is ProviderEmail => m !== null) };
    if (str(body.nextPageToken) !== '') page.nextPageToken = str(body.nextPageToken);
    return ok(page);
  }

  fetchEmails(account: MailAccount, options: FetchOptions = {}): Promise<Result<Page<ProviderEmail>>> {
    return this.listMetadata(account, gmailListQuery(options), { ...options, includeSpamTrash: options.folder === 'spam' });
  }

  searchMessages(account: MailAccount, text: string, maxResults = 20): Promise<Result<Page<ProviderEmail>>> {
    return this.listMetadata(account, `${GMAIL_EXCLUDE_SHARES} ${text}`, { maxResults });
  }

  async getEmail(account: MailAccount, id: string): Promise<Result<ProviderEmail>> {
    const got = await this.call(account, { path: `/messages/${enc(id)}?format=full` });
    if (!got.ok) return got;
    const full = isObject(got.value.json) ? fullEmail(got.value.json) : null;
    if (!full) return { ok: false, error: providerError('gmail', 'INVALID_RESPONSE', 'Could not parse Gmail message', false) };
    // Files listed by id are fetched now; one that fails stays with the provider and is left out here.
    const files = await mapBounded(full.files, FETCH_CONCURRENCY, async (f): Promise<Attachment | null> => {
      if (f.data) return { filename: f.filename, mimeType: f.mimeType, data: f.data };
      const one = await this.call(account, { path: `/messages/${enc(id)}/attachments/${enc(f.attachmentId ?? '')}` });
      const data = one.ok && isObject(one.value.json) ? str(one.value.json.data) : '';
      return data === '' ? null : { filename: f.filename, mimeType: f.mimeType, data: base64UrlToBytes(data) };
    });
    return ok({ ...full.email, attachments: files.filter((f): f is Attachment => f !== null) });
  }

  private async sendRaw(account: MailAccount, mime: string): Promise<Result<string>> {
    const sent = await this.call(account, {
      method: 'POST',
      path: '/messages/send',
      body: { raw: base64UrlEncode(utf8Encode(mime)) },
      timeoutMs: SEND_TIMEOUT_MS,
    });
    if (!sent.ok) return sent;
    const id = isObject(sent.value.json) ? str(sent.value.json.id) : '';
    return ok(id || 'ok');
  }

  sendEmail(account: MailAccount, email: OutgoingEmail): Promise<Result<string>> {
    return this.sendRaw(account, buildRegularMime(email, account.email));
  }

  sendShare(account: MailAccount, request: ShareSendRequest): Promise<Result<string>> {
    return this.sendRaw(account, buildShareMime(request, account.email));
  }

  async fetchShares(account: MailAccount, options: FetchOptions = {}): Promise<Result<Page<ReadShare>>> {
    const q = options.since !== undefined ? `${GMAIL_SHARE_QUERY} after:${Math.floor(options.since / 1000)}` : GMAIL_SHARE_QUERY;
    const listed = await this.list(account, q, { ...options, includeSpamTrash: true }, 50);
    if (!listed.ok) return listed;
    const body = isObject(listed.value.json) ? listed.value.json : {};
    const ids = list(body.messages)
      .filter(isObject)
      .map((m) => str(m.id))
      .filter((id) => id !== '' && !options.skipIds?.has(id));
    const read = await mapBounded(ids, FETCH_CONCURRENCY, async (id) => {
      const one = await this.call(account, { path: `/messages/${enc(id)}?format=full` });
      return one.ok && isObject(one.value.json) ? parseGmailShare(one.value.json as Parameters<typeof parseGmailShare>[0]) : null;
    });
    const page: Page<ReadShare> = { items: read.filter((r): r is ReadShare => r !== null) };
    if (str(body.nextPageToken) !== '') page.nextPageToken = str(body.nextPageToken);
    return ok(page);
  }

  fetchAllShares(account: MailAccount, options: { maxShares?: number } = {}): AsyncGenerator<Result<Share[]>> {
    return walkSharePages((pageToken) => this.fetchShares(account, { maxResults: 50, ...(pageToken ? { pageToken } : {}) }), options.maxShares);
  }

  async trashMessage(account: MailAccount, id: string): Promise<Result<void>> {
    const done = await this.call(account, { method: 'POST', path: `/messages/${enc(id)}/trash`, body: {} });
    return done.ok ? ok(undefined) : done;
  }

  async modifyLabels(account: MailAccount, id: string, add: string[], remove: string[]): Promise<Result<void>> {
    const done = await this.call(account, { method: 'POST', path: `/messages/${enc(id)}/modify`, body: { addLabelIds: add, removeLabelIds: remove } });
    return done.ok ? ok(undefined) : done;
  }

  async fetchLabels(account: MailAccount): Promise<Result<unknown[]>> {
    const got = await this.call(account, { path: '/labels' });
    return got.ok ? ok(list(isObject(got.value.json) ? got.value.json.labels : undefined)) : got;
  }

  async createLabel(account: MailAccount, name: string, backgroundColor?: string, textColor?: string): Promise<Result<unknown>> {
    const body: Record<string, unknown> = { name, labelListVisibility: 'labelShow', messageListVisibility: 'show' };
    if (backgroundColor || textColor) body.color = { backgroundColor, textColor };
    const made = await this.call(account, { method: 'POST', path: '/labels', body });
    return made.ok ? ok(made.value.json) : made;
  }

  async updateGmailLabel(account: MailAccount, id: string, name?: string, backgroundColor?: string, textColor?: string): Promise<Result<unknown>> {
    const body: Record<string, unknown> = {};
    if (name) body.name = name;
    if (backgroundColor || textColor) body.color = { backgroundColor, textColor };
    const done = await this.call(account, { method: 'PATCH', path: `/labels/${enc(id)}`, body });
    return done.ok ? ok(done.value.json) : done;
  }

  async deleteLabel(account: MailAccount, id: string): Promise<Result<void>> {
    const done = await this.call(account, { method: 'DELETE', path: `/labels/${enc(id)}` });
    return done.ok ? ok(undefined) : done;
  }

  /** Every header of one message (for checks such as whether the sender is an automated one). */
  async getHeaders(account: MailAccount, id: string): Promise<Result<MessageHeader[]>> {
    const got = await this.call(account, { path: `/messages/${enc(id)}?format=metadata` });
    if (!got.ok) return got;
    return ok(readHeaders(isObject(got.value.json) ? got.value.json.payload : undefined).slice(0, MAX_HEADERS));
  }

  async checkHealth(account: MailAccount): Promise<Result<boolean>> {
    const got = await this.call(account, { path: '/profile' });
    return got.ok ? ok(true) : got;
  }
}
