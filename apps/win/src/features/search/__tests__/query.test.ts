import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ftsQuery } from '../model/fts-query';
import { filterFromQuery, parseQueryDate, parseSearchQuery } from '../model/query';

describe('parseSearchQuery', () => {
  it.each([
    ['from:"Alice Smith" is:unread -draft invoice', { text: 'invoice', from: 'Alice Smith', isUnread: true, exclude: ['draft'] }],
    ['is:unreadx report', { text: 'is:unreadx report', exclude: [] }],
    ['FROM:bob To:carol@x.io subject:"Q3 plan', { text: '', from: 'bob', to: 'carol@x.io', subject: 'Q3 plan', exclude: [] }],
    ['from:a from:b', { text: '', from: 'b', exclude: [] }],
    ['from: hello', { text: 'hello', exclude: [] }],
    ['has:attachment is:starred is:sent is:draft is:read is:secure label:work', { text: '', hasAttachment: true, isStarred: true, isSent: true, isDraft: true, isRead: true, isSecure: true, label: 'work', exclude: [] }],
    ['  - budget   -  ', { text: '- budget -', exclude: [] }],
    ["'; DROP TABLE messages; --", { text: "'; DROP TABLE messages;", exclude: ['-'] }],
  ])('%s', (q, want) => {
    expect(parseSearchQuery(q)).toEqual(want);
  });
});

// What the user types reaches the index as quoted strings, so none of its characters is the engine's syntax.
describe('the full-text query of a typed query', () => {
  it.each([
    ['when is the meeting?', '"when" "meeting?"'],
    ['budget', '"budget"'],
    ['"tusk ice" floe', '"tusk ice" "floe"'],
    ['pay "hi', '"pay" """hi"'],
    ['x* -y ^z (a OR b) c:d NEAR/2', '("x" * "^z" "(a" "b)" "c:d" "NEAR/2") NOT "y"'],
    ["meet* it's **", `"meet" * "it's"`],
    ['from:"Alice Smith" subject:Q3? plan', '"plan" {from_name from_email} : "Alice Smith" subject : "Q3?"'],
    ['the is', '"the" "is"'],
    ['invoice -"draft -?', '("invoice") NOT """draft"'],
  ])('%s', (typed, fts) => expect(ftsQuery(typed)).toBe(fts));

  it.each(['?', '-draft', '*', 'is:unread invoice', 'to:bob', 'after:2025-01-01 budget', 'label:work', 'has:attachment'])(
    'is none when the index cannot answer it: %s',
    (typed) => expect(ftsQuery(typed)).toBeNull(),
  );
});

describe('dates in a non-UTC zone', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/Los_Angeles';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it('YYYY-MM-DD is local midnight, other forms parse, nonsense is ignored', () => {
    expect(parseQueryDate('2025-03-01')).toBe(new Date(2025, 2, 1).getTime());
    expect(new Date(parseQueryDate('2025-03-01')!).toISOString()).toBe('2025-03-01T08:00:00.000Z');
    expect(parseQueryDate('March 5, 2025')).toBe(new Date(2025, 2, 5).getTime());
    expect(parseQueryDate('someday')).toBeUndefined();
    expect(parseQueryDate(undefined)).toBeUndefined();
  });

  it('builds the filter from the operators; an unparsable date adds no bound', () => {
    expect(filterFromQuery(parseSearchQuery('after:2025-02-01 before:nope -spam is:unread pay'))).toEqual({
      limit: 50,
      text: 'pay',
      excludeText: 'spam',
      isUnread: true,
      dateFrom: new Date(2025, 1, 1).getTime(),
    });
  });
});
