import type { CachedRow } from '../../../lib/native-commands';
import { snippetOf } from '../../../lib/snippet';
import { regularEntryId, type ProviderEmail } from '../../../lib/providers';
import { fromLine } from '../../../lib/sender-name';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import type { Share } from '../../../lib/split-channel/threshold';
import type { InboxMessage, Provider, SecurityTier } from '../../../stores/inbox-store';
import type { Verification } from './verification';


/** Labels that are states or categories rather than the user's own labels. */
const SYSTEM_LABELS = new Set([
  'INBOX', 'SENT', 'DRAFT', 'TRASH', 'SPAM', 'STARRED', 'UNREAD', 'IMPORTANT',
  'CATEGORY_PERSONAL', 'CATEGORY_SOCIAL', 'CATEGORY_PROMOTIONS', 'CATEGORY_UPDATES', 'CATEGORY_FORUMS',
]);

export function regularEntry(mail: ProviderEmail): InboxMessage {
  const labels = mail.labels;
  const entry: InboxMessage = {
    id: regularEntryId(mail.provider, mail.id),
    type: 'regular',
    from: mail.from,
    subject: mail.subject,
    snippet: snippetOf(mail.body, mail.contentType),
    timestamp: mail.timestamp,
    isRead: mail.isRead,
    isStarred: labels.includes('STARRED'),
    isArchived: mail.provider === 'gmail' ? !labels.includes('INBOX') && !labels.includes('SPAM') : false,
    isSpam: labels.includes('SPAM'),
    isDraft: labels.includes('DRAFT'),
    isSent: labels.includes('SENT'),
    labelIds: labels.filter((l) => !SYSTEM_LABELS.has(l)),
    securityTier: null,
    raw: { ...mail, providerId: mail.id },
  };
  if (mail.threadId) entry.threadId = mail.threadId;
  return entry;
}

/**
 * A rebuilt message. Verified messages carry their tier by share count (3 or more green, else blue); an
 * unverified one keeps no tier and shows the addresses its shares really came from. The user's own message
 * (`sentByUser`) is her sent copy: read, and listed in Sent rather than in the inbox.
 */
export function rebuiltEntry(message: SecureMessage, used: readonly Share[], origins: readonly Share[], verification: Verification, sentByUser = false): InboxMessage {
  const total = used[0]?.totalShares ?? 0;
  const tier: SecurityTier = verification.verified ? (total >= 3 ? 'green' : 'blue') : null;
  const senderName = message.sender.name || message.sender.channels[0]?.email || 'unknown';
  return {
    id: `sec-${message.uuid}`,
    type: 'secure',
    from: senderName,
    subject: message.subject || `Secure message from ${senderName}`,
    snippet: snippetOf(message.body),
    timestamp: message.timestamp,
    isRead: sentByUser,
    isStarred: false,
    isArchived: false,
    isSpam: false,
    isDraft: false,
    isSent: sentByUser,
    labelIds: [],
    shareOrigins: origins
      .filter((s) => s.providerMessageId && s.sourceProvider)
      .map((s) => ({ provider: s.sourceProvider!, messageId: s.providerMessageId! })),
    securityTier: tier,
    verified: verification.verified,
    shareFromAddresses: verification.fromAddresses,
    raw: message,
  };
}

const PROVIDERS: readonly string[] = ['gmail', 'outlook', 'yahoo'];
type Row = Record<string, unknown>;
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function labelIds(v: unknown): string[] {
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === 'string');
  try {
    const parsed: unknown = JSON.parse(text(v));
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** A row of `get_cached_inbox`; regular rows get the page's "reg-{provider}-" id, the raw id is kept. */
export function cachedEntry(row: CachedRow): InboxMessage | null {
  const rawId = row.id;
  if (rawId === '') return null;
  const provider: Provider = row.provider ?? 'gmail';
  const secure = row.isSecure;
  const from = row.fromName || row.fromEmail;
  const timestamp = row.date;
  const tier = row.securityTier;
  return {
    id: secure ? rawId : regularEntryId(provider, rawId),
    type: secure ? 'secure' : 'regular',
    from,
    subject: row.subject,
    snippet: row.snippet,
    timestamp,
    isRead: row.isRead,
    isStarred: row.isStarred,
    isArchived: false,
    isSpam: false,
    isDraft: row.isDraft,
    isSent: row.isSent,
    labelIds: row.labelIds,
    securityTier: tier,
    raw: {
      id: rawId,
      providerId: rawId,
      provider,
      // The list shows the name; the record keeps the address too, which a reply goes to.
      from: fromLine(row.fromName, row.fromEmail),
      to: [],
      subject: row.subject,
      body: '',
      contentType: row.contentType || 'text/plain',
      attachments: [],
      timestamp,
      labels: [],
      isRead: row.isRead,
    },
  };
}

/** Deleted ids from the native side are raw provider ids; entries match by their own id or their raw one. */
export function isDeletedEntry(entry: InboxMessage, deleted: ReadonlySet<string>): boolean {
  if (deleted.has(entry.id)) return true;
  const raw = entry.raw as { providerId?: string };
  return typeof raw.providerId === 'string' && deleted.has(raw.providerId);
}
