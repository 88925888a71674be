import { useContactsStore, type Contact } from '../../contacts';
import { sendWithRetry, type OutgoingEmail } from '../../../lib/providers';
import { randomHexId } from '../../../lib/random';
import { utf8Encode } from '../../../lib/split-channel/encoding';
import type { Attachment, SecureMessage } from '../../../lib/split-channel/secure-message';
import { shareSubject } from '../../../lib/split-channel/share-mail';
import { splitSecureMessage } from '../../../lib/split-channel/threshold';
import { securityTier } from '../../../lib/tier';
import type { ConnectedAccount } from '../../accounts';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useSecurityLog } from '../../../stores/security-log';
import type { MailDeps } from '../deps';
import { useDeferredStore } from '../stores/deferred-store';
import { useDeliveryStore } from '../stores/delivery-store';
import type { DeferredShareManager } from './held-shares';
import { pendingInviteBody } from './invite-mail';
import { chooseRoutes, thresholdFor, type Route } from './route-choice';
import { buildChannels, MAX_HINTED_SENDERS, sendSharesViaChannels } from './share-sender';

export type SendResult = { success: boolean; deliveryId: string; error?: string };
export type SendOptions = {
  attachments?: File[];
  inReplyTo?: string;
  threadId?: string;
  scheduledAt?: string;
  fromEmail?: string;
  /** Regular mail only: copies and blind copies go with the regular send. */
  cc?: string[];
  bcc?: string[];
  /** The body is HTML (rich compose); regular mail then carries `textAlternative` as its plain part. */
  html?: boolean;
  textAlternative?: string;
};

/** `split_message` is only a cross-check; above this size its answer is not worth freezing the page for. */
export const MAX_NATIVE_SPLIT_BYTES = 1024 * 1024;

export const TEXTS = {
  noAccount: 'No connected account. Connect an email provider first.',
  authExpired: (email: string) => `Authentication expired for ${email}. Reconnect to send.`,
  downgraded: 'Couldn’t send securely — sent as regular email.',
  sent: 'Message sent',
  failed: 'Failed to send message. Please try again.',
  unexpected: 'Failed to send message',
  secureSent: (n: number) => `Secure message sent via ${n} channels`,
  held: (address: string) => `Secure message held until ${address} joins Dorv`,
  heldSubject: (name: string) => `You have a private message from ${name}`,
};

const snippetOf = (body: string) => body.slice(0, 120).replace(/\r?\n/g, ' ');

async function readFiles(files: readonly File[] | undefined): Promise<Attachment[]> {
  return Promise.all(
    (files ?? []).map(async (f) => ({ filename: f.name, mimeType: f.type || 'application/octet-stream', data: new Uint8Array(await f.arrayBuffer()) })),
  );
}

type Sender = { name: string; email: string; primary: ConnectedAccount | undefined };

/** Sends what compose hands over, by the road each recipient allows; see `chooseRoutes`. */
export class SecureSender {
  constructor(
    private readonly deps: MailDeps,
    private readonly held: DeferredShareManager,
    private readonly lookup: (address: string) => Contact | undefined = (a) => useContactsStore.getState().lookupByEmail(a),
  ) {}

  private sender(): Sender {
    const primary = this.deps.primary();
    return { name: this.deps.displayName() || primary?.displayName || primary?.email || 'unknown', email: primary?.email ?? 'unknown', primary };
  }

  getMode(address: string) {
    const routes = chooseRoutes(address, this.lookup, this.deps.accounts());
    return routes.every((r) => r.kind === 'secure') ? ('secure' as const) : ('regular' as const);
  }

  async send(to: string, subject: string, body: string, options: SendOptions = {}): Promise<SendResult> {
    const attachments = await readFiles(options.attachments);
    const routes = chooseRoutes(to, this.lookup, this.deps.accounts());
    const results: SendResult[] = [];
    for (const route of routes) results.push(await this.sendRoute(route, subject, body, attachments, options));
    const failed = results.find((r) => !r.success);
    return failed ?? results[0] ?? { success: false, deliveryId: '', error: 'No recipient' };
  }

  private async sendRoute(route: Route, subject: string, body: string, attachments: Attachment[], options: SendOptions): Promise<SendResult> {
    const deliveryId = randomHexId(12);
    const to = route.kind === 'regular' ? route.addresses.join(', ') : route.address;
    const delivery = useDeliveryStore.getState();
    delivery.addRecord({ id: deliveryId, to, subject, mode: route.kind === 'secure' ? 'secure' : 'regular', status: 'pending' });
    delivery.updateStatus(deliveryId, 'sending');
    try {
      if (route.kind === 'secure') return await this.secureSend(deliveryId, route.address, route.contact, subject, body, attachments, options);
      if (route.kind === 'held') return await this.heldSend(deliveryId, route.address, subject, body, attachments, options);
      return await this.regularSend(deliveryId, route.addresses, subject, body, attachments, options, false);
    } catch {
      if (route.kind !== 'regular') return this.regularSend(deliveryId, [to], subject, body, attachments, options, true);
      useDeliveryStore.getState().updateStatus(deliveryId, 'failed', { failureReason: 'Unexpected error' });
      this.deps.toast('error', TEXTS.unexpected);
      return { success: false, deliveryId, error: 'Unexpected error' };
    }
  }

  private fail(deliveryId: string, reason: string): SendResult {
    useDeliveryStore.getState().updateStatus(deliveryId, 'failed', { failureReason: reason });
    return { success: false, deliveryId, error: reason };
  }

  /** A fresh token of the account, or the failure handling every send shares: revoked sessions are forgotten. */
  private async freshOrFail(account: ConnectedAccount, deliveryId: string, toastMs: number, withReconnect: boolean) {
    const fresh = await this.deps.ensureFresh(account);
    if (fresh.ok) return fresh.value;
    if (fresh.error.code === 'TOKEN_REVOKED') this.deps.forgetSession(account);
    this.deps.toast(
      'error',
      TEXTS.authExpired(account.email),
      toastMs,
      withReconnect ? { label: 'Reconnect', onAction: () => this.deps.reconnect(account.provider) } : undefined,
    );
    this.fail(deliveryId, 'Token refresh failed');
    return null;
  }

  async regularSend(
    deliveryId: string,
    addresses: string[],
    subject: string,
    body: string,
    attachments: Attachment[],
    options: SendOptions,
    isFallback: boolean,
  ): Promise<SendResult> {
    const account = this.deps.primary();
    if (!account) {
      this.deps.toast('error', TEXTS.noAccount);
      return this.fail(deliveryId, 'No connected account');
    }
    const fresh = await this.freshOrFail(account, deliveryId, 8_000, true);
    if (!fresh) return { success: false, deliveryId, error: 'Token refresh failed' };
    const email: OutgoingEmail = { to: addresses, subject, body, contentType: options.html ? 'text/html' : 'text/plain' };
    if (options.html && options.textAlternative !== undefined) email.textAlternative = options.textAlternative;
    // A secure send that fell back to regular mail goes to its one recipient only.
    if (!isFallback && options.cc && options.cc.length > 0) email.cc = options.cc;
    if (!isFallback && options.bcc && options.bcc.length > 0) email.bcc = options.bcc;
    if (attachments.length > 0) email.attachments = attachments;
    if (options.inReplyTo) email.inReplyTo = options.inReplyTo;
    if (options.threadId) email.threadId = options.threadId;
    const sent = await sendWithRetry(email, this.deps.adapters.get(fresh.provider), fresh);
    if (!sent.ok) {
      this.deps.toast('error', TEXTS.failed);
      return this.fail(deliveryId, sent.error.message);
    }
    useDeliveryStore.getState().updateStatus(deliveryId, 'sent', { sentAt: this.deps.now(), mode: 'regular' });
    if (isFallback) {
      // The user learns of the downgrade before the regular copy shows up in the sent view.
      this.deps.toast('warning', TEXTS.downgraded);
      useSecurityLog.getState().logEvent({ type: 'secure_downgrade', timestamp: this.deps.now(), details: `Sent as regular email to ${addresses.join(', ')}` });
    } else {
      this.deps.toast('success', TEXTS.sent);
    }
    this.deps.refreshInbox();
    return { success: true, deliveryId };
  }

  private record(
    sender: Sender,
    recipient: SecureMessage['recipients'][number],
    tier: 'green' | 'blue',
    subject: string,
    body: string,
    attachments: Attachment[],
    html = false,
  ): SecureMessage {
    const accounts = this.deps.accounts();
    const channels = accounts.map((a) => ({ provider: a.provider, email: a.email }));
    // The byte form carries the first channel's address as the sender address; make it the primary one.
    if (sender.primary) channels.sort((a, b) => Number(b.email === sender.primary!.email) - Number(a.email === sender.primary!.email));
    return {
      uuid: '',
      sender: { name: sender.name, channels, securityTier: tier, isEnterprise: false },
      recipients: [recipient],
      subject,
      body,
      contentType: html ? 'text/html' : 'text/plain',
      attachments,
      timestamp: this.deps.now(),
      messageType: 'secure',
    };
  }

  private crossCheck(message: SecureMessage, n: number, k: number): void {
    if (!this.deps.desktop) return;
    const approx = utf8Encode(message.body).length + message.attachments.reduce((sum, a) => sum + a.data.length, 0);
    if (approx > MAX_NATIVE_SPLIT_BYTES) return;
    const json = utf8Encode(JSON.stringify({ ...message, attachments: message.attachments.map((a) => ({ ...a, data: Array.from(a.data) })) }));
    if (json.length > MAX_NATIVE_SPLIT_BYTES) return;
    void this.deps.native.splitMessage(json, n, k).catch(() => undefined);
  }

  private senderAddresses(sender: Sender): string[] {
    const all = this.deps.accounts().map((a) => a.email);
    return [sender.email, ...all.filter((a) => a !== sender.email)].filter((a) => a.includes('@')).slice(0, MAX_HINTED_SENDERS);
  }

  private async secureSend(deliveryId: string, address: string, contact: Contact, subject: string, body: string, attachments: Attachment[], options: SendOptions): Promise<SendResult> {
    const channels = await buildChannels(contact, this.deps);
    if (channels.length < 2) return this.regularSend(deliveryId, [address], subject, body, attachments, options, true);
    const n = channels.length;
    const k = thresholdFor(n);
    const sender = this.sender();
    const message = this.record(
      sender,
      { name: contact.name, channels: contact.channels, securityTier: contact.securityTier, isEnterprise: contact.isEnterprise },
      'green',
      subject,
      body,
      attachments,
      options.html === true,
    );
    this.crossCheck(message, n, k);
    const sent = await sendSharesViaChannels(message, channels, k, { subject, senderName: sender.name, senderEmail: sender.email, senderAddresses: this.senderAddresses(sender) }, this.deps);
    if (!sent.ok) return this.regularSend(deliveryId, [address], subject, body, attachments, options, true);
    useDeliveryStore.getState().updateStatus(deliveryId, 'sent', { sentAt: this.deps.now(), uuid: sent.value.uuid });
    useInboxStore.getState().addMessages([this.sentEntry(message, sender, n >= 3 ? 'green' : 'blue', false)]);
    this.deps.toast('success', TEXTS.secureSent(sent.value.sentVia.length));
    this.deps.refreshInbox();
    return { success: true, deliveryId };
  }

  private sentEntry(message: SecureMessage, sender: Sender, tier: 'green' | 'blue', held: boolean): InboxMessage {
    return {
      id: `sec-${message.uuid}`,
      type: 'secure',
      from: sender.name,
      subject: message.subject ?? '',
      snippet: snippetOf(message.body),
      timestamp: message.timestamp,
      isRead: true,
      isStarred: false,
      isArchived: false,
      isSpam: false,
      isDraft: false,
      isSent: true,
      labelIds: [],
      securityTier: tier,
      ...(held ? { held: true } : {}),
      raw: message,
    };
  }

  private async heldSend(deliveryId: string, address: string, subject: string, body: string, attachments: Attachment[], options: SendOptions): Promise<SendResult> {
    const sender = this.sender();
    const account = sender.primary;
    if (!account) {
      this.deps.toast('error', TEXTS.noAccount);
      return this.fail(deliveryId, 'No connected account');
    }
    const accounts = this.deps.accounts();
    const tier = securityTier(accounts.length) === 'green' ? 'green' : 'blue';
    const message = this.record(
      sender,
      { name: address.split('@')[0] ?? address, channels: [], securityTier: null, isEnterprise: false },
      tier,
      subject,
      body,
      attachments,
      options.html === true,
    );
    let shares;
    try {
      shares = await splitSecureMessage(message, 2, 2);
    } catch {
      return this.regularSend(deliveryId, [address], subject, body, attachments, options, true);
    }
    const [first, second] = shares;
    if (!first || !second) return this.regularSend(deliveryId, [address], subject, body, attachments, options, true);
    const fresh = await this.freshOrFail(account, deliveryId, 4_000, false);
    if (!fresh) return { success: false, deliveryId, error: 'Token refresh failed' };
    const client = this.deps.adapters.get(fresh.provider);
    const sent = await client.sendShare(fresh, {
      to: address,
      share: first,
      subject: shareSubject(sender.name),
      senderName: sender.name,
      senderEmail: sender.email,
      senderAddresses: this.senderAddresses(sender),
      primaryRecipientAddress: address,
    });
    if (!sent.ok) return this.regularSend(deliveryId, [address], subject, body, attachments, options, true);
    await sendWithRetry({ to: [address], subject: TEXTS.heldSubject(sender.name), body: pendingInviteBody(sender.name, sender.email, address), contentType: 'text/html' }, client, fresh);
    this.held.holdShares(message.uuid, address, sender.email, subject, [second]);
    if (this.deps.desktop) {
      void this.deps.native
        .saveDeferredShare({
          id: `${message.uuid}-1`,
          shareUuid: message.uuid,
          recipientEmail: address,
          senderEmail: sender.email,
          shareIndex: 1,
          totalShares: 2,
          threshold: 2,
          encryptedShareData: Array.from(second.data),
        })
        .catch(() => undefined);
    }
    const now = this.deps.now();
    useDeferredStore.getState().addDeferred({ id: message.uuid, recipientEmail: address, subject, status: 'pending', scheduledAt: now, createdAt: now });
    useDeliveryStore.getState().updateStatus(deliveryId, 'sent', { sentAt: now, uuid: message.uuid });
    useInboxStore.getState().addMessages([this.sentEntry(message, sender, 'blue', true)]);
    this.deps.toast('info', TEXTS.held(address), 6_000);
    this.deps.refreshInbox();
    return { success: true, deliveryId };
  }
}
