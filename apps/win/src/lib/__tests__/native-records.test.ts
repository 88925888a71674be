import { describe, expect, it } from 'vitest';
import {
  parseBackfillStatus,
  parseCachedRows,
  parseConnectedProviders,
  parseRefreshedToken,
  parseSearchHits,
  parseStartOAuth,
  parseStorageUsage,
} from '../native-records';

const row = {
  id: 'm1', type: 'regular', from_name: 'Ann', from_email: 'ann@x.io', subject: 'S', snippet: 'sn', date: 1700, is_read: true,
  is_starred: false, is_sent: false, is_draft: false, is_secure: true, security_tier: 'green', content_type: 'text/html',
  has_attachments: false, label_ids: '["INBOX"]',
};

describe('answers from the native side', () => {
  it('maps the native records to the page\'s own', () => {
    expect(parseCachedRows([row])).toEqual([{
      id: 'm1', provider: null, type: 'regular', fromName: 'Ann', fromEmail: 'ann@x.io', subject: 'S', snippet: 'sn', date: 1700, isRead: true,
      isStarred: false, isSent: false, isDraft: false, isSecure: true, securityTier: 'green', contentType: 'text/html', hasAttachments: false, labelIds: ['INBOX'],
    }]);
    expect(parseStorageUsage({ db_bytes: 1, attachment_bytes: 2, total_bytes: 3, cap_bytes: 4, cap_mb: 5, store_attachments: true, message_count: 6, only_secure_remaining: false }))
      .toEqual({ dbBytes: 1, attachmentBytes: 2, totalBytes: 3, capBytes: 4, capMb: 5, storeAttachments: true, messageCount: 6, onlySecureRemaining: false });
    expect(parseSearchHits([{ id: 'h', fromName: '', fromEmail: 'a@b', subject: '', snippet: '', date: 1, isRead: false, securityTier: null, rank: null }])[0]?.rank).toBeNull();
    expect(parseStartOAuth({ ok: false, token: null, message: 'cancelled' })).toEqual({ ok: false, message: 'cancelled' });
    expect(parseStartOAuth({ ok: true, message: null, token: { provider: 'gmail', accountEmail: 'a@b', accessToken: 'at', refreshToken: 'rt', expiresAt: 9, scope: 's' } }))
      .toEqual({ ok: true, token: { provider: 'gmail', accountEmail: 'a@b', accessToken: 'at', refreshToken: 'rt', expiresAt: 9 } });
    expect(parseRefreshedToken({ provider: 'outlook', email: 'a@b', expiresAt: 9, isValid: true, accessToken: 'at', refreshToken: null }).refreshToken).toBe('');
    expect(parseConnectedProviders([{ provider: 'gmail', email: 'a@b' }])).toEqual([{ provider: 'gmail', email: 'a@b' }]);
    expect(parseBackfillStatus([{ email: 'a@b', provider: 'gmail', phase: 'backfilling', fetched: 3, estimatedTotal: null }])[0]?.fetched).toBe(3);
  });

  it.each([
    ['a row with a text date', () => parseCachedRows([{ ...row, date: '1700' }]), 'Invalid answer from get_cached_inbox: date is not an integer'],
    ['a row list that is an object', () => parseCachedRows({ rows: [] }), 'Invalid answer from get_cached_inbox: answer is not a list'],
    ['an unknown provider', () => parseConnectedProviders([{ provider: 'aol', email: 'a@b' }]), 'Invalid answer from get_connected_providers: provider is not one of gmail, outlook, yahoo'],
    ['an empty address', () => parseConnectedProviders([{ provider: 'gmail', email: '' }]), 'Invalid answer from get_connected_providers: item 0 has an empty email'],
    ['a fractional size', () => parseStorageUsage({ db_bytes: 1.5 }), 'Invalid answer from get_storage_usage: db_bytes is not an integer'],
    ['a token without an address', () => parseStartOAuth({ ok: true, token: { provider: 'gmail', accessToken: 'a', expiresAt: 1 } }), 'Invalid answer from start_oauth: accountEmail is not a text'],
    ['a refresh without an access token', () => parseRefreshedToken({ provider: 'gmail', email: 'a@b', expiresAt: 1 }), 'Invalid answer from refresh_oauth_token: accessToken is not a text'],
    ['an unknown phase', () => parseBackfillStatus([{ email: 'a', provider: 'gmail', phase: 'done' }]), 'Invalid answer from get_backfill_status: phase is not one of not_started, backfilling, incremental'],
    ['a huge list', () => parseSearchHits(new Array(10_001).fill(null)), 'Invalid answer from search_messages: answer has more than 10000 items'],
  ])('refuses %s', (_name, parse, message) => {
    expect(parse).toThrow(message);
  });
});
