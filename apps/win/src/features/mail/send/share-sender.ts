import type { Contact } from '../../contacts';
import { withRetry, type MailClient } from '../../../lib/providers';
import { randomBytes } from '../../../lib/random';
import { ok, type Result } from '../../../lib/result';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import { splitSecureMessage, type Share } from '../../../lib/split-channel/threshold';
import type { ConnectedAccount } from '../../accounts';
import type { MailDeps } from '../deps';
import { shareRoads } from './route-choice';

/** One share's road: the client and fresh account it leaves through, and the recipient address it goes to. */
export type SendingChannel = { client: MailClient; account: ConnectedAccount; recipientEmail: string };

export const SHARE_GAP_MS = 3_000;
const SHARE_JITTER_MS = 2_000;
/** Hinted sender addresses per share mail. */
export const MAX_HINTED_SENDERS = 5;

/** 3,000 ms plus 0 to 2,000 ms (two random bytes, big-endian, modulo 2,001). */
export function shareGap(): number {
  const b = randomBytes(2);
  return SHARE_GAP_MS + (((b[0]! << 8) | b[1]!) % (SHARE_JITTER_MS + 1));
}

/**
 * One sending channel per road of the contact (`shareRoads`: each share through an account of its own), in
 * the order of its channels, with the account's fresh token. A road whose token cannot be refreshed is dropped.
 */
export async function buildChannels(contact: Pick<Contact, 'channels'>, deps: MailDeps): Promise<SendingChannel[]> {
  const out: SendingChannel[] = [];
  for (const { channel, account } of shareRoads(contact.channels, deps.accounts())) {
    const fresh = await deps.ensureFresh(account);
    if (!fresh.ok) continue;
    out.push({ client: deps.adapters.get(account.provider), account: fresh.value, recipientEmail: channel.email });
  }
  return out;
}

export type SharesSent = { uuid: string; sentVia: string[]; shareCount: number };

export type ShareMailContext = { subject: string; senderName: string; senderEmail: string; senderAddresses: string[] };

/**
 * Splits the message into one share per channel and sends share i through channel i, one after another
 * with a 3 to 5 s gap. Succeeds when at least k shares went out; shares sent before a failure stay sent.
 */
export async function sendSharesViaChannels(
  message: SecureMessage,
  channels: readonly SendingChannel[],
  k: number,
  context: ShareMailContext,
  deps: Pick<MailDeps, 'sleep'>,
): Promise<Result<SharesSent>> {
  const n = channels.length;
  if (n < k) return { ok: false, error: { code: 'PROVIDER_ERROR', message: `Need at least ${k} channels, got ${n}`, retryable: false } };
  const shares: Share[] = await splitSecureMessage(message, n, k);
  const sentVia: string[] = [];
  const failures: Array<{ message: string; retryable: boolean }> = [];
  for (let i = 0; i < n; i++) {
    const channel = channels[i]!;
    const sent = await withRetry(() =>
      channel.client.sendShare(channel.account, {
        to: channel.recipientEmail,
        share: shares[i]!,
        subject: context.subject,
        senderName: context.senderName,
        senderEmail: context.senderEmail,
        senderAddresses: context.senderAddresses.slice(0, MAX_HINTED_SENDERS),
        primaryRecipientAddress: channel.recipientEmail,
        artCard: true,
      }),
    );
    if (sent.ok) sentVia.push(channel.client.provider);
    else failures.push({ message: sent.error.message, retryable: sent.error.retryable === true });
    if (i < n - 1) await deps.sleep(shareGap());
  }
  if (sentVia.length < k) {
    return {
      ok: false,
      error: {
        code: 'PROVIDER_ERROR',
        message: `Only ${sentVia.length} of ${n} shares sent (need ${k}): ${failures.map((f) => f.message).join('; ')}`,
        retryable: failures.some((f) => f.retryable),
      },
    };
  }
  return ok({ uuid: message.uuid, sentVia, shareCount: n });
}
