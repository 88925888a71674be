import { base64Decode, base64Encode } from '../split-channel/encoding';
import { buildYahooShareRequest, type ReadShare, type ShareSendRequest } from '../split-channel/share-mail';
import { MAX_SHARES, TAG_BYTES, type Share } from '../split-channel/threshold';
import { ok, type Result } from '../result';
import { isObject, list, providerRequest, SEND_TIMEOUT_MS, str, type RequestSpec } from './http';
import { walkSharePages } from './share-pages';
import type { FetchOptions, MailAccount, MailClient, OutgoingEmail, Page, ProviderEmail } from './types';

const enc = encodeURIComponent;
const query = (params: Array<[string, string | number | undefined]>): string =>
  params
    .filter(([, v]) => v !== undefined && v !== '')
    .map(([k, v]) => `${k}=${enc(String(v))}`)
    .join('&');

const int = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) ? v : null);

/** One share of the relay's answer, checked like a share mail's headers; null when it does not hold. */
function relayShare(item: Record<string, unknown>): ReadShare | null {
  const index = int(item.index);
  const total = int(item.totalShares);
  const threshold = int(item.threshold);
  const uuid = str(item.uuid);
  if (uuid === '' || uuid.length > 64 || index === null || total === null || threshold === null) return null;
  if (total < 2 || total > MAX_SHARES || threshold < 2 || threshold > total || index < 0 || index >= total) return null;
  const hmacKey = base64Decode(str(item.hmacKey));
  const hmacSignature = base64Decode(str(item.hmacSignature));
  if (hmacKey.length !== TAG_BYTES || hmacSignature.length !== TAG_BYTES) return null;
  const share: Share = { uuid, index, totalShares: total, threshold, data: base64Decode(str(item.data)), hmacKey, hmacSignature, sourceProvider: 'yahoo' };
  if (str(item.messageId)) share.providerMessageId = str(item.messageId);
  const senders = list(item.senderAddresses).filter((a): a is string => typeof a === 'string' && a.includes('@')).slice(0, 5);
  const hints: ReadShare['hints'] = { providerFromAddress: str(item.fromAddress) };
  if (senders.length > 0) hints.senderAddresses = senders;
  if (str(item.primaryRecipientAddress)) hints.primaryRecipientAddress = str(item.primaryRecipientAddress);
  return { share, hints };
}

/** Yahoo mail through the product's API server relay; `base` is that server's address. */
export class YahooProxyClient implements MailClient {
  readonly provider = 'yahoo' as const;
  private readonly root: string;

  constructor(base: string) {
    this.root = `${base.replace(/\/+$/, '')}/yahoo`;
  }

  private call(account: MailAccount, spec: Omit<RequestSpec, 'token' | 'url'> & { path: string }) {
    return providerRequest('yahoo', { ...spec, url: `${this.root}${spec.path}`, token: account.accessToken });
  }

  private async send(account: MailAccount, body: unknown): Promise<Result<string>> {
    const sent = await this.call(account, { method: 'POST', path: '/send', body, timeoutMs: SEND_TIMEOUT_MS });
    if (!sent.ok) return sent;
    const id = isObject(sent.value.json) ? str(sent.value.json.id) : '';
    return ok(id || 'ok');
  }

  sendEmail(account: MailAccount, email: OutgoingEmail): Promise<Result<string>> {
    return this.send(account, {
      from: account.email,
      to: email.to,
      cc: email.cc,
      bcc: email.bcc,
      subject: email.subject,
      body: email.body,
      contentType: email.contentType,
      attachments: (email.attachments ?? []).map((a) => ({ filename: a.filename, mimeType: a.mimeType, data: base64Encode(a.data) })),
    });
  }

  sendShare(account: MailAccount, request: ShareSendRequest): Promise<Result<string>> {
    return this.send(account, buildYahooShareRequest(request, account.email));
  }

  private async emails(account: MailAccount, path: string): Promise<Result<Page<ProviderEmail>>> {
    const got = await this.call(account, { path });
    if (!got.ok) return got;
    const body = isObject(got.value.json) ? got.value.json : {};
    const items = list(body.emails).filter(isObject) as unknown as ProviderEmail[];
    return ok(str(body.nextPageToken) ? { items, nextPageToken: str(body.nextPageToken) } : { items });
  }

  fetchEmails(account: MailAccount, options: FetchOptions = {}): Promise<Result<Page<ProviderEmail>>> {
    return this.emails(
      account,
      `/messages?${query([['maxResults', options.maxResults ?? 20], ['email', account.email], ['since', options.since], ['pageToken', options.pageToken], ['folder', options.folder]])}`,
    );
  }

  searchMessages(account: MailAccount, text: string, maxResults = 20): Promise<Result<Page<ProviderEmail>>> {
    return this.emails(account, `/search?${query([['email', account.email], ['q', text], ['maxResults', maxResults]])}`);
  }

  async getEmail(account: MailAccount, id: string): Promise<Result<ProviderEmail>> {
    const got = await this.call(account, { path: `/messages/${enc(id)}?${query([['email', account.email]])}` });
    return got.ok ? ok(got.value.json as ProviderEmail) : got;
  }

  async fetchShares(account: MailAccount, options: FetchOptions = {}): Promise<Result<Page<ReadShare>>> {
    const got = await this.call(account, {
      path: `/shares?${query([['maxResults', options.maxResults ?? 50], ['filter', 'dorv-shares'], ['email', account.email], ['since', options.since], ['pageToken', options.pageToken]])}`,
    });
    if (!got.ok) return got;
    const body = isObject(got.value.json) ? got.value.json : {};
    const items = list(body.shares)
      .filter(isObject)
      .filter((s) => !options.skipIds?.has(str(s.messageId)))
      .map(relayShare)
      .filter((r): r is ReadShare => r !== null);
    return ok(str(body.nextPageToken) ? { items, nextPageToken: str(body.nextPageToken) } : { items });
  }

  fetchAllShares(account: MailAccount, options: { maxShares?: number } = {}): AsyncGenerator<Result<Share[]>> {
    return walkSharePages((pageToken) => this.fetchShares(account, { maxResults: 50, ...(pageToken ? { pageToken } : {}) }), options.maxShares);
  }

  async trashMessage(account: MailAccount, id: string): Promise<Result<void>> {
    const done = await this.call(account, { method: 'POST', path: '/trash', body: { email: account.email, messageId: id } });
    return done.ok ? ok(undefined) : done;
  }

  async checkHealth(account: MailAccount): Promise<Result<boolean>> {
    const got = await this.call(account, { path: `/health?${query([['email', account.email]])}` });
    return got.ok ? ok(true) : got;
  }
}
