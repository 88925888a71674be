import { describe, expect, it } from 'vitest';
import type { InboxMessage } from '../../../stores/inbox-store';
import { documentOf, MAX_INDEXED_BODY_CHARS, MemoryIndex, type IndexDocument } from '../model/memory-index';
import { filterFromQuery, parseSearchQuery } from '../model/query';
import { extractEntities, keywordsOf, stem } from '../model/text';

function mail(id: string, over: { from?: string; subject?: string; body?: string; timestamp?: number; isRead?: boolean; tier?: 'blue' | null; labels?: string[] } = {}): InboxMessage {
  const body = over.body ?? '';
  return {
    id,
    type: 'regular',
    from: over.from ?? 'ann@example.com',
    subject: over.subject ?? '',
    snippet: body.slice(0, 100),
    timestamp: over.timestamp ?? 0,
    isRead: over.isRead ?? true,
    isStarred: false,
    isArchived: false,
    isSpam: false,
    isDraft: false,
    isSent: false,
    labelIds: over.labels ?? [],
    securityTier: over.tier ?? null,
    raw: { id, provider: 'gmail', from: over.from ?? 'ann@example.com', to: ['me@example.com'], subject: over.subject ?? '', body, contentType: 'text/plain', attachments: [], timestamp: over.timestamp ?? 0, labels: [], isRead: true },
  };
}

function indexOf(...messages: InboxMessage[]): MemoryIndex {
  const index = new MemoryIndex();
  for (const m of messages) index.addDocument(documentOf(m));
  return index;
}
const ids = (docs: IndexDocument[]) => docs.map((d) => d.id);
const run = (index: MemoryIndex, q: string) => ids(index.search(filterFromQuery(parseSearchQuery(q))).items);

describe('keywords and stems', () => {
  it.each([
    ['meeting', 'meet'],
    ['payment', 'pay'],
    ['useful', 'use'],
    ['bed', 'bed'],
    ['quickly', 'quick'],
  ])('stem(%s) = %s', (word, want) => expect(stem(word)).toBe(want));

  it('drops short words and stop words and keeps distinct stems in order', () => {
    expect(keywordsOf('The meeting, the MEETING and payments!')).toEqual(['meet', 'payments']);
  });
});

describe('in-memory search', () => {
  const index = indexOf(
    mail('a', { subject: 'Team meeting', body: 'See you at the meeting', timestamp: Date.UTC(2025, 1, 10) }),
    mail('b', { subject: 'Invoice', body: 'Your payment is due', timestamp: Date.UTC(2025, 2, 10), isRead: false, labels: ['Label_Work'] }),
    mail('c', { from: 'Bob <bob@example.org>', subject: 'Draft agenda', body: 'draft attached', timestamp: Date.UTC(2025, 0, 10), tier: 'blue' }),
  );

  it.each([
    ['meet', ['a']],
    ['meetings', []],
    ['payment', ['b']],
    // The words the full-text index reads: punctuation only parts words; framing words count when nothing else is typed.
    ['meeting?', ['a']],
    ['"team meeting"', ['a']],
    ['-"agenda?"', ['b', 'a']],
    ['show me the', []],
    ['from:bob', ['c']],
    ['is:unread', ['b']],
    ['is:secure', ['c']],
    ['label:work', ['b']],
    ['-draft', ['b', 'a']],
    ['after:2025-03-01 before:2025-02-01', ['a']],
  ])('%s', (q, want) => expect(run(index, q)).toEqual(want));

  it('pages newest first', () => {
    expect(index.search({ limit: 2, offset: 1 })).toMatchObject({ total: 3, hasMore: false });
    expect(ids(index.search({ limit: 1 }).items)).toEqual(['b']);
  });
});

describe('body cap', () => {
  it('indexes only the start of a huge body: a word after the cap is not found, one before it is', () => {
    const filler = 'lorem '.repeat(MAX_INDEXED_BODY_CHARS / 6);
    const huge = mail('big', { body: `zebracorn ${filler} quokkafish ${'x'.repeat(2_000_000)}` });
    const doc = documentOf(huge);
    expect(doc.keywords.join(' ').length).toBeLessThan(MAX_INDEXED_BODY_CHARS);
    const index = indexOf(huge);
    expect(run(index, 'zebracorn')).toEqual(['big']);
    expect(run(index, 'quokkafish')).toEqual([]);
  });
});

describe('entities', () => {
  it('finds each kind with its position; lead words are dropped', () => {
    const text = 'Dear Jane Doe, pay $1,200.50 to ap@acme.io by 2025-03-01 via https://acme.io/pay. Acme Widget Corp';
    expect(extractEntities(text).map((e) => [e.type, e.value])).toEqual([
      ['email', 'ap@acme.io'],
      ['url', 'https://acme.io/pay.'],
      ['amount', '$1,200.50'],
      ['date', '2025-03-01'],
      ['person', 'Jane Doe'],
      ['organization', 'Acme Widget Corp'],
    ]);
  });
});
