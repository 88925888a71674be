// The header's live search (debounce, native hits appended, stale answers dropped, a rejected query keeping
// the in-memory results), the advanced panel's query text, the AI badge and the conversation index.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import type { InboxMessage } from '../../../stores/inbox-store';
import { aiBadge } from '../model/ai-badge';
import { buildAdvancedQuery, EMPTY_ADVANCED } from '../model/advanced-query';
import { HeaderSearch, type HeaderSearchState } from '../model/header-search';
import { hitsToItems } from '../model/result-items';
import type { SearchHit } from '../../../lib/native-commands';
import { ThreadIndex } from '../model/thread-index';

const mail = (id: string, subject: string, timestamp: number) =>
  inboxMessage({ id, subject, timestamp, raw: { ...inboxMessage({ id }).raw, subject, body: `${subject} body`, timestamp } as InboxMessage['raw'] });

describe('header live search', () => {
  afterEach(() => vi.useRealTimers());
  const inbox = [mail('h-1', 'Invoice March', 2_000), mail('h-2', 'Invoice April', 3_000), mail('h-3', 'Lunch', 1_000)];

  function run(native: (q: string) => Promise<InboxMessage[]>, desktop = true) {
    const states: HeaderSearchState[] = [];
    const calls: string[] = [];
    const search = new HeaderSearch((s) => states.push(s), {
      desktop,
      messages: () => inbox,
      nativeSearch: (q) => {
        calls.push(q);
        return native(q);
      },
    });
    return { search, states, calls };
  }

  it('waits 300 ms after the last keystroke, lists in-memory hits first, then appends native hits not yet listed', async () => {
    vi.useFakeTimers();
    const { search, states, calls } = run(async () => [mail('h-2', 'Invoice April', 3_000), mail('old-1', 'Invoice 2019', 10)]);
    search.search('inv');
    search.search('invoice');
    expect(states.at(-1)).toEqual({ query: 'invoice', results: [], isSearching: true, totalResults: 0 });
    await vi.advanceTimersByTimeAsync(299);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const done = states.at(-1)!;
    expect(calls).toEqual(['invoice']);
    expect([done.isSearching, done.results.map((m) => m.id), done.totalResults]).toEqual([false, ['h-2', 'h-1', 'old-1'], 3]);
  });

  it('drops the answer of an older query and keeps the in-memory results when the engine rejects the query', async () => {
    vi.useFakeTimers();
    let release: (v: InboxMessage[]) => void = () => undefined;
    const slow = new Promise<InboxMessage[]>((r) => (release = r));
    const answers = [() => slow, () => Promise.reject(new Error('Invalid search query: fts5: syntax error'))];
    const { search, states } = run(() => answers.shift()!());
    search.search('invoice');
    await vi.advanceTimersByTimeAsync(300);
    search.search('invoice AND');
    await vi.advanceTimersByTimeAsync(300);
    release([mail('late', 'Invoice late', 5)]);
    await vi.runAllTimersAsync();
    const last = states.at(-1)!;
    expect([last.query, last.isSearching, last.results.map((m) => m.id)]).toEqual(['invoice AND', false, ['h-2', 'h-1']]);
    expect(states.some((s) => s.results.some((m) => m.id === 'late'))).toBe(false);
  });

  it('mail arriving under a standing query is searched again without blanking the list; a forgotten or empty query is not', async () => {
    vi.useFakeTimers();
    let stored = [mail('old-1', 'Invoice 2019', 10)];
    const { search, states, calls } = run(async () => stored);
    search.search('invoice');
    await vi.advanceTimersByTimeAsync(300);
    stored = [...stored, mail('new-1', 'Invoice May', 4_000)];
    search.refresh();
    search.refresh();
    expect(states.at(-1)!.isSearching).toBe(false);
    await vi.advanceTimersByTimeAsync(300);
    expect(calls).toEqual(['invoice', 'invoice']);
    expect(states.at(-1)!.results.map((m) => m.id)).toEqual(['h-2', 'h-1', 'old-1', 'new-1']);
    expect(states.every((s) => s.isSearching || s.results.length > 0 || s.query === '')).toBe(true);
    search.forget();
    search.refresh();
    search.clear();
    search.refresh();
    await vi.runAllTimersAsync();
    expect(calls).toHaveLength(2);
  });

  it('an empty query publishes an idle state at once; the browser setting never asks the native side', async () => {
    vi.useFakeTimers();
    const { search, states, calls } = run(async () => [], false);
    search.search('lunch');
    await vi.advanceTimersByTimeAsync(300);
    expect(states.at(-1)!.results.map((m) => m.id)).toEqual(['h-3']);
    search.search('  ');
    expect(states.at(-1)).toEqual({ query: '  ', results: [], isSearching: false, totalResults: 0 });
    expect(calls).toEqual([]);
  });
});

describe('full-text hits as list items', () => {
  const hit = (id: string, subject = 'Quarterly report'): SearchHit => ({
    id, fromName: 'Nora Quinn', fromEmail: 'nora@example.test', subject, snippet: 'The numbers', date: 5_000, isRead: false, securityTier: null, rank: -1,
  });
  const held = [
    inboxMessage({ id: 'reg-gmail-abc', subject: 'Quarterly report', isRead: true, threadId: 'abc' }),
    inboxMessage({ id: 'sec-1', type: 'secure', securityTier: 'blue' }),
  ];

  it.each([
    ['a regular mail the page holds, named by its provider id', ['abc'], ['reg-gmail-abc']],
    ['a secure mail the page holds, named alike on both sides', ['sec-1'], ['sec-1']],
    ['a mail only the encrypted store holds', ['old-9'], ['old-9']],
    ['the same mail twice', ['abc', 'reg-gmail-abc'], ['reg-gmail-abc']],
  ])('%s', (_, ids, expected) => {
    expect(hitsToItems(ids.map((id) => hit(id)), held).map((m) => m.id)).toEqual(expected);
  });

  it("answers the page's own item, so its read state and thread stay as the inbox shows them", () => {
    const [item] = hitsToItems([hit('abc')], held);
    expect(item).toBe(held[0]);
  });
});

describe('advanced search query', () => {
  const june8 = Date.UTC(2025, 5, 8, 12);
  it.each([
    [{ from: 'Alice Smith', to: 'bo@x.io', subject: 'Q3 plan' }, 'from:"Alice Smith" to:bo@x.io subject:"Q3 plan"'],
    [{ hasWords: ' budget review ', doesntHave: 'draft  spam' }, 'budget review -draft -spam'],
    [{ dateWithin: '1w' as const }, 'after:2025-06-01'],
    [{ dateWithin: 'any' as const, hasAttachment: true, searchIn: 'inbox' as const }, 'has:attachment label:inbox'],
    [{ searchIn: 'secure' as const }, 'is:secure'],
    [{ from: '   ' }, ''],
  ])('%j gives %s', (fields, expected) => expect(buildAdvancedQuery({ ...EMPTY_ADVANCED, ...fields }, june8)).toBe(expected));
});

describe('AI badge', () => {
  it.each([
    [null, 'grey', 'AI: checking...'],
    [{ state: 'pulling' as const, progress: 40, progressStatus: '', errorMessage: '' }, 'emerald', 'Setting up AI... 40%'],
    [{ state: 'pull_error' as const, progress: 0, progressStatus: '', errorMessage: 'disk full' }, 'red', 'AI setup failed: disk full'],
    // No checksum in this build: the settings panel's words, not the shell's note for whoever builds it.
    [
      { state: 'download_error' as const, progress: 0, progressStatus: '', errorMessage: 'Download checksum not configured (set DORV_OLLAMA_SHA256)' },
      'red',
      'This build cannot download the AI engine: no checksum is configured to verify it.',
    ],
    [{ state: 'no_model' as const, progress: 0, progressStatus: '', errorMessage: '' }, 'grey', 'AI not available'],
    [{ state: 'ready' as const, progress: 100, progressStatus: '', errorMessage: '' }, 'emerald', 'AI ready'],
  ])('%j', (setup, colour, tooltip) => expect(aiBadge(setup)).toMatchObject({ colour, tooltip }));
});

describe('conversation index', () => {
  const doc = (id: string, threadId: string, timestamp: number, tier: 'blue' | 'green' | null, subject = id) => ({
    id,
    threadId,
    subject,
    senderEmail: `${id}@x.io`,
    recipientEmails: ['me@x.io'],
    timestamp,
    securityTier: tier,
  });

  it('keeps the earliest subject, the strongest tier and the time span; drops a thread when its last message goes', () => {
    const threads = new ThreadIndex();
    threads.addMessage(doc('b', 't1', 20, 'green', 'Re: Plan'));
    threads.addMessage(doc('a', 't1', 10, 'blue', 'Plan'));
    threads.addMessage(doc('c', 't2', 30, null));
    expect(threads.getThread('t1')).toMatchObject({ subject: 'Plan', securityTier: 'green', messageCount: 2, earliestTimestamp: 10, latestTimestamp: 20 });
    expect(threads.getThread('t1')!.participants.sort()).toEqual(['a@x.io', 'b@x.io', 'me@x.io']);
    expect(threads.getAllThreads().map((t) => t.threadId)).toEqual(['t2', 't1']);
    threads.removeMessage('b', 't1');
    expect(threads.getThread('t1')).toMatchObject({ securityTier: 'blue', messageCount: 1 });
    threads.removeMessage('a', 't1');
    expect(threads.getThread('t1')).toBeUndefined();
  });
});
