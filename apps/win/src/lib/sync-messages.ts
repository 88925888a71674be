import { regularEntryId } from './providers/ids';
import { fromLine } from './sender-name';
import type { InboxMessage, Provider, SecurityTier } from '../stores/inbox-store';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const str = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const bool = (v: unknown): boolean => v === true;
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const PROVIDERS: readonly string[] = ['gmail', 'outlook', 'yahoo'];

function labelList(v: unknown): string[] {
  if (typeof v !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(v);
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** One message of a `sync:new-messages` payload as an inbox-store message; null when it has no id. */
export function convertSyncMessage(m: unknown): InboxMessage | null {
  if (!isObj(m) || typeof m.id !== 'string' || m.id === '') return null;
  const from = str(m.fromName) !== '' ? str(m.fromName) : str(m.fromEmail);
  const timestamp = num(m.date);
  const tier = m.securityTier === 'blue' || m.securityTier === 'green' ? (m.securityTier as SecurityTier) : null;
  const provider = PROVIDERS.includes(str(m.provider)) ? (m.provider as Provider) : 'gmail';
  const secure = m.isSecure === true;
  return {
    id: secure ? m.id : regularEntryId(provider, m.id),
    type: secure ? 'secure' : 'regular',
    from,
    subject: str(m.subject),
    snippet: str(m.snippet),
    timestamp,
    isRead: bool(m.isRead),
    isStarred: bool(m.isStarred),
    isArchived: false,
    isSpam: false,
    isDraft: bool(m.isDraft),
    isSent: bool(m.isSent),
    labelIds: labelList(m.labelIds),
    securityTier: tier,
    raw: {
      id: m.id,
      provider,
      providerId: m.id,
      // The list shows the name; the record keeps the address too, which a reply goes to.
      from: fromLine(str(m.fromName), str(m.fromEmail)),
      to: [],
      subject: str(m.subject),
      body: '',
      contentType: str(m.contentType, 'text/plain'),
      attachments: [],
      timestamp,
      labels: [],
      isRead: bool(m.isRead),
    },
  };
}

export function convertSyncPayload(payload: unknown): InboxMessage[] {
  const list = isObj(payload) && Array.isArray(payload.messages) ? payload.messages : [];
  return list.map(convertSyncMessage).filter((m): m is InboxMessage => m !== null);
}
