import { describe, expect, it, vi } from 'vitest';
import type { ConnectedAccount } from '../../accounts';
import { normalizeAddress, type Contact } from '../../contacts';
import { chipFor, routeSummary, routeTier, senderTier, type RouteWorld } from '../model/recipients';
import { escapeHtml, isSafeImageSource, textToParagraphs } from '../model/rich-text';
import { checkCustomTime, localDateTime, schedulePresets } from '../model/schedule';
import { sendPayload, type ComposePayload } from '../model/send-flow';
import { planSends } from '../model/send-plan';

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });
const contact = (name: string, ...emails: string[]): Contact => ({
  name,
  channels: emails.map((email, i) => ({ provider: (['gmail', 'outlook', 'yahoo'] as const)[i % 3]!, email })),
  securityTier: null,
  isEnterprise: false,
});
const bob = contact('Bob', 'bob@gmail.com', 'bob@outlook.com');
const gia = contact('Gia', 'gia@gmail.com', 'gia@outlook.com', 'gia@yahoo.com');
const cy = contact('Cy', 'cy@gmail.com');
const dee = contact('Dee', 'dee@example.org');
const eve = contact('Eve', 'eve@example.org');
const lookup = (a: string) => [bob, gia, cy, dee, eve].find((c) => c.channels.some((ch) => ch.email === normalizeAddress(a)));
const twoAccounts: RouteWorld = { lookup, accounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')] };
const oneAccount: RouteWorld = { lookup, accounts: [account('gmail', 'me@gmail.com')] };
const threeAccounts: RouteWorld = { lookup, accounts: [...twoAccounts.accounts, account('gmail', 'me2@gmail.com')] };

describe('recipient routes', () => {
  it.each([
    ['a contact with two channels', 'bob@outlook.com', twoAccounts, 'blue'],
    ['a contact with three channels', 'gia@yahoo.com', threeAccounts, 'green'],
    // Each share leaves through an account of its own: two accounts carry two shares, whatever the contact has.
    ['a contact with three channels when the sender has two accounts', 'gia@yahoo.com', twoAccounts, 'blue'],
    ['a contact with two channels when the sender has one account', 'bob@outlook.com', oneAccount, 'standard'],
    ['a contact with one channel', 'cy@gmail.com', twoAccounts, 'standard'],
    ['a stranger when the sender has two accounts: held shares and an invitation', 'new@example.com', twoAccounts, 'invite'],
    // The pipeline sends a stranger regular mail when it has only one account: the chip must not promise an invitation.
    ['a stranger when the sender has one account', 'new@example.com', oneAccount, 'standard'],
  ])('%s', (_name, address, world, tier) => {
    expect(routeTier(address, world)).toBe(tier);
  });

  it('names a stranger after the local part and a contact after the contact', () => {
    expect(chipFor('new.person@example.com', twoAccounts)).toEqual({ email: 'new.person@example.com', name: 'new.person', tier: 'invite' });
    expect(chipFor('BOB@outlook.com', twoAccounts)).toEqual({ email: 'bob@gmail.com', name: 'Bob', tier: 'blue' });
  });

  it.each([
    [['invite'], 'Recipient will be asked to join Dorv'],
    [['blue'], 'Sending secured — 2 shares across 2 providers'],
    [['green', 'green'], 'Sending protected (3 shares each)'],
    [['blue', 'green'], '1 secured (2 shares) · 1 protected (3 shares)'],
    [['standard', 'invite', 'standard'], '2 regular · 1 invite'],
  ] as const)('summary of %j', (tiers, text) => {
    expect(routeSummary(tiers)).toBe(text);
  });

  it('badges the strongest secured road', () => {
    expect(senderTier(['blue', 'green'])).toBe('green');
    expect(senderTier(['invite', 'standard'])).toBe('standard');
    expect(senderTier([])).toBeNull();
  });
});

describe('send plan', () => {
  it('gives every secured or invited recipient a send of their own and the regular ones one mail with their copies', () => {
    const plan = planSends({ to: ['bob@gmail.com', 'cy@gmail.com', 'new@example.com'], cc: 'gia@yahoo.com, dee@example.org', bcc: 'cy@gmail.com, eve@example.org' }, twoAccounts);
    expect(plan).toEqual([
      { to: 'bob@gmail.com', cc: [], bcc: [] },
      { to: 'new@example.com', cc: [], bcc: [] },
      { to: 'gia@yahoo.com', cc: [], bcc: [] },
      // cy is already in To, so the blind copy to cy is dropped rather than sent twice.
      { to: 'cy@gmail.com', cc: ['dee@example.org'], bcc: ['eve@example.org'] },
    ]);
  });

  it('keeps blind copies blind when nobody regular is in To or CC', () => {
    expect(planSends({ to: ['bob@gmail.com'], cc: '', bcc: 'dee@example.org, eve@example.org' }, twoAccounts)).toEqual([
      { to: 'bob@gmail.com', cc: [], bcc: [] },
      { to: 'dee@example.org', cc: [], bcc: [] },
      { to: 'eve@example.org', cc: [], bcc: [] },
    ]);
  });
});

describe('sending a payload', () => {
  const payload: ComposePayload = { draftId: 'd', to: ['bob@gmail.com', 'cy@gmail.com'], cc: 'dee@example.org', bcc: '', subject: 'S', body: '<p>Hi</p>', textAlternative: 'Hi', html: true, attachments: [] };

  it('passes copies and the text alternative to the regular send only', async () => {
    const send = vi.fn().mockResolvedValue({ success: true, deliveryId: 'x' });
    expect(await sendPayload(payload, send, twoAccounts)).toEqual({ ok: true });
    expect(send.mock.calls.map(([to, , , o]) => [to, o.cc, o.html, o.textAlternative])).toEqual([
      ['bob@gmail.com', undefined, true, 'Hi'],
      ['cy@gmail.com', ['dee@example.org'], true, 'Hi'],
    ]);
  });

  it('reports who is still waiting so a retry never repeats a send already made', async () => {
    const send = vi.fn().mockResolvedValueOnce({ success: true, deliveryId: 'x' }).mockResolvedValueOnce({ success: false, deliveryId: 'y', error: 'Token refresh failed' });
    expect(await sendPayload(payload, send, twoAccounts)).toEqual({ ok: false, error: 'Token refresh failed', unsent: { to: ['cy@gmail.com'], cc: 'dee@example.org', bcc: '' } });
    const thrown = vi.fn().mockRejectedValue(new Error('offline'));
    expect(await sendPayload(payload, thrown, twoAccounts)).toMatchObject({ ok: false, error: 'Network error. Check your connection and try again.' });
  });
});

describe('schedule', () => {
  const now = new Date(2026, 11, 18, 10, 30); // a Friday

  it('offers tomorrow 08:00 and 13:00 and the next Monday 08:00', () => {
    expect(schedulePresets(now).map((p) => localDateTime(p.at))).toEqual(['2026-12-19T08:00', '2026-12-19T13:00', '2026-12-21T08:00']);
    // On a Monday "Monday morning" is a week ahead.
    expect(localDateTime(schedulePresets(new Date(2026, 11, 21, 9))[2]!.at)).toBe('2026-12-28T08:00');
  });

  it.each([
    ['2026-12-18T10:30', true],
    ['2027-01-17T10:30', true],
    ['2026-12-18T10:00', false], // past
    ['2027-01-17T10:31', false], // beyond 30 days
    ['2026-02-30T10:00', false], // no such day
    ['tomorrow', false],
    ['', false],
  ])('custom time %s accepted: %s', (text, ok) => {
    expect(checkCustomTime(text, now).ok).toBe(ok);
  });
});

describe('outside text in the rich editor', () => {
  it('enters as escaped paragraphs and only page-held images are accepted', () => {
    expect(textToParagraphs('<img src=x onerror=alert(1)>\n\n--\nMe & you')).toBe('<p>&lt;img src=x onerror=alert(1)&gt;</p><p></p><p>--</p><p>Me &amp; you</p>');
    expect(escapeHtml(`"'`)).toBe('&quot;&#39;');
    expect(['data:image/png;base64,AA', 'blob:http://127.0.0.1/x', 'https://evil.example/p.png', 'javascript:alert(1)', null].map(isSafeImageSource)).toEqual([true, true, false, false, false]);
  });
});
