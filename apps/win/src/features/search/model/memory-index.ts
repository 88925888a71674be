import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import { extractEntities, keywordsOf, queryTerms, shorten, stem, stripTags, tokensOf, type Entity, type EntityType } from './text';

/** Bodies beyond this are indexed only up to it, so one huge mail cannot stall the page on every keystroke. */
export const MAX_INDEXED_BODY_CHARS = 20_000;

export type IndexDocument = {
  id: string;
  messageType: 'regular' | 'secure';
  senderName: string;
  senderEmail: string;
  recipientEmails: string[];
  subject: string;
  keywords: string[];
  entities: Entity[];
  timestamp: number;
  threadId: string;
  isRead: boolean;
  securityTier: 'blue' | 'green' | null;
  snippet: string;
  hasAttachments: boolean;
  attachmentNames: string[];
  labels: string[];
  isSent: boolean;
  isDraft: boolean;
  isStarred: boolean;
};

export type SearchFilter = {
  text?: string;
  excludeText?: string;
  from?: string;
  to?: string;
  subject?: string;
  dateFrom?: number;
  dateTo?: number;
  messageType?: 'regular' | 'secure';
  hasAttachments?: boolean;
  isUnread?: boolean;
  isRead?: boolean;
  isStarred?: boolean;
  isSent?: boolean;
  isDraft?: boolean;
  isSecure?: boolean;
  label?: string;
  entityType?: EntityType;
  entityValue?: string;
  threadId?: string;
  limit?: number;
  offset?: number;
};

export type SearchResult = { items: IndexDocument[]; total: number; hasMore: boolean };

function bodyText(body: string, contentType: string): string {
  const capped = body.length > MAX_INDEXED_BODY_CHARS ? body.slice(0, MAX_INDEXED_BODY_CHARS) : body;
  return contentType === 'text/html' ? stripTags(capped) : capped;
}

/** The index document of a message the inbox store holds; its flags come from the store's item. */
export function documentOf(message: InboxMessage): IndexDocument {
  const isSecure = message.type === 'secure';
  const raw = message.raw as Partial<RegularMail> & Partial<SecureMessage>;
  const body = bodyText(typeof raw.body === 'string' && raw.body !== '' ? raw.body : message.snippet, typeof raw.contentType === 'string' ? raw.contentType : 'text/plain');
  const subject = message.subject ?? '';
  const sender = isSecure ? raw.sender : undefined;
  const attachments = Array.isArray(raw.attachments) ? raw.attachments : [];
  return {
    id: message.id,
    messageType: message.type,
    senderName: sender?.name ?? message.from,
    senderEmail: isSecure ? (sender?.channels?.[0]?.email ?? '') : message.from,
    recipientEmails: isSecure
      ? (raw.recipients ?? []).flatMap((r) => (r.channels ?? []).map((c) => c.email))
      : Array.isArray(raw.to)
        ? [...raw.to]
        : [],
    subject,
    keywords: keywordsOf(`${subject} ${body}`),
    entities: [...extractEntities(body), ...(subject ? extractEntities(subject) : [])],
    timestamp: message.timestamp,
    threadId: message.threadId || message.id,
    isRead: message.isRead,
    securityTier: message.securityTier,
    snippet: shorten(body, 500),
    hasAttachments: attachments.length > 0,
    attachmentNames: attachments.map((a) => String(a.filename ?? '')),
    labels: [...message.labelIds],
    isSent: message.isSent,
    isDraft: message.isDraft,
    isStarred: message.isStarred,
  };
}


function matchesWord(doc: IndexDocument, word: string): boolean {
  const w = word.toLowerCase();
  if ([doc.subject, doc.senderName, doc.senderEmail, doc.snippet].some((f) => f.toLowerCase().includes(w))) return true;
  const s = stem(w);
  return doc.keywords.some((k) => k === s || k.includes(w));
}

const containsCi = (hay: string, needle: string) => hay.toLowerCase().includes(needle.toLowerCase());

/** Every document the page holds, scanned per query; results newest first and paged. */
export class MemoryIndex {
  private readonly docs = new Map<string, IndexDocument>();

  addDocument(doc: IndexDocument): void {
    this.docs.set(doc.id, doc);
  }
  removeDocument(id: string): void {
    this.docs.delete(id);
  }
  getById(id: string): IndexDocument | undefined {
    return this.docs.get(id);
  }
  getAll(): IndexDocument[] {
    return [...this.docs.values()];
  }
  has(id: string): boolean {
    return this.docs.has(id);
  }
  clear(): void {
    this.docs.clear();
  }
  size(): number {
    return this.docs.size;
  }

  getEntitiesByType(): Map<EntityType, string[]> {
    const out = new Map<EntityType, Set<string>>();
    for (const doc of this.docs.values()) {
      for (const e of doc.entities) {
        if (!out.has(e.type)) out.set(e.type, new Set());
        out.get(e.type)!.add(e.value);
      }
    }
    return new Map([...out].map(([t, v]) => [t, [...v]]));
  }

  search(f: SearchFilter): SearchResult {
    let list = this.getAll();
    // Terms as the full-text index reads them (`queryTerms`): "meeting?" looks for the word "meeting", and a
    // term of several words ("re:budget", a quoted phrase) for each of them.
    const hasTerm = (d: IndexDocument, tokens: readonly string[]) => tokens.every((w) => matchesWord(d, w));
    if (f.text !== undefined) {
      const wanted = queryTerms(f.text);
      if (wanted.length > 0) list = list.filter((d) => wanted.every((t) => hasTerm(d, t.tokens)));
    }
    if (f.excludeText !== undefined) {
      const banned = f.excludeText.split(/\s+/).map(tokensOf).filter((t) => t.length > 0);
      list = list.filter((d) => !banned.some((tokens) => hasTerm(d, tokens)));
    }
    if (f.from !== undefined) list = list.filter((d) => containsCi(d.senderName, f.from!) || containsCi(d.senderEmail, f.from!));
    if (f.to !== undefined) list = list.filter((d) => d.recipientEmails.some((r) => containsCi(r, f.to!)));
    if (f.subject !== undefined) list = list.filter((d) => containsCi(d.subject, f.subject!));
    if (f.dateFrom !== undefined || f.dateTo !== undefined) {
      let lo = f.dateFrom ?? 0;
      let hi = f.dateTo ?? Infinity;
      if (lo > hi) [lo, hi] = [hi, lo];
      if (f.dateFrom !== undefined) list = list.filter((d) => d.timestamp >= lo);
      if (f.dateTo !== undefined) list = list.filter((d) => d.timestamp <= hi);
    }
    if (f.messageType !== undefined) list = list.filter((d) => d.messageType === f.messageType);
    if (f.hasAttachments !== undefined) list = list.filter((d) => d.hasAttachments === f.hasAttachments);
    if (f.isUnread !== undefined) list = list.filter((d) => d.isRead !== f.isUnread);
    if (f.isRead !== undefined) list = list.filter((d) => d.isRead === f.isRead);
    if (f.isStarred !== undefined) list = list.filter((d) => d.isStarred === f.isStarred);
    if (f.isSent !== undefined) list = list.filter((d) => d.isSent === f.isSent);
    if (f.isDraft !== undefined) list = list.filter((d) => d.isDraft === f.isDraft);
    if (f.isSecure !== undefined) list = list.filter((d) => d.securityTier !== null);
    if (f.label !== undefined) list = list.filter((d) => d.labels.some((l) => containsCi(l, f.label!)));
    if (f.entityType !== undefined) {
      list = list.filter((d) => d.entities.some((e) => e.type === f.entityType && (f.entityValue === undefined || containsCi(e.value, f.entityValue))));
    }
    if (f.threadId !== undefined) list = list.filter((d) => d.threadId === f.threadId);
    list.sort((a, b) => b.timestamp - a.timestamp);
    const offset = f.offset ?? 0;
    const limit = f.limit ?? 50;
    return { items: list.slice(offset, offset + limit), total: list.length, hasMore: offset + limit < list.length };
  }
}
