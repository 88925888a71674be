import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { convertSyncMessage } from '../../../lib/sync-messages';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import { inboxMessage } from '../../../testing/fixtures';
import type { InboxMessage, RegularMail } from '../../../stores/inbox-store';
import { emlFileName, emlText } from '../model/eml';
import { linkAction } from '../model/link-policy';
import { forwardContext, quotedBody, replyAddress, replyAllContext, replyContext } from '../model/reply-context';
import { laterToday, nextWeek, tomorrowMorning } from '../model/snooze-times';

function regular(over: Partial<RegularMail>, item: Partial<InboxMessage> = {}): InboxMessage {
  const base = inboxMessage({ id: 'reg-gmail-1', from: 'Ann <ann@x.io>', subject: 'Budget', snippet: 'snip', timestamp: Date.UTC(2026, 0, 2, 3, 4, 5), ...item });
  return { ...base, raw: { ...(base.raw as RegularMail), ...over } };
}

describe('reply contexts', () => {
  it.each<[string, string, string]>([
    ['RE: re: Budget', 'Re: Budget', 'Fwd: RE: re: Budget'],
    ['Fwd: Fwd: Plan', 'Re: Fwd: Fwd: Plan', 'Fwd: Plan'],
    ['  re:Re:  x ', 'Re: x', 'Fwd: re:Re:  x'],
  ])('subject %s', (subject, reply, forward) => {
    const m = regular({}, { subject });
    expect(replyContext(m).subject).toBe(reply);
    expect(forwardContext(m).subject).toBe(forward);
  });

  it('quotes the body line by line after the attribution', () => {
    const ctx = replyContext(regular({ body: 'one\ntwo' }, { threadId: 't1' }));
    expect(ctx.from).toBe('Ann <ann@x.io>');
    expect(ctx.body).toMatch(/^\n\nOn .+, Ann <ann@x.io> wrote:\n> one\n> two$/);
    expect([ctx.threadId, ctx.messageId, ctx.isForward]).toEqual(['t1', 'reg-gmail-1', undefined]);
  });

  /** A rebuilt secure message as the inbox lists it: `from` is the sender's name, the address is in the record. */
  function rebuilt(name: string, address: string | null): InboxMessage {
    const sender = { name, channels: address ? [{ provider: 'imap' as const, email: address }] : [], securityTier: null, isEnterprise: false };
    const record: SecureMessage = { uuid: 'u1', sender, recipients: [], subject: 'Minutes', body: 'Agreed.', contentType: 'text/plain', attachments: [], timestamp: 1, messageType: 'secure' };
    return { ...inboxMessage({ id: 'sec-u1', type: 'secure', from: name || address || 'unknown', subject: 'Minutes' }), raw: record };
  }

  it.each<[string, InboxMessage, string]>([
    ['a rebuilt message from a named sender goes to their address', rebuilt('Ann Lee', 'ann@gmail.test'), 'Ann Lee <ann@gmail.test>'],
    ['a rebuilt message whose sender name is the address', rebuilt('ann@gmail.test', 'ann@gmail.test'), 'ann@gmail.test'],
    ['a name with angle brackets cannot pose as the address', rebuilt('Eve <eve@evil.test>', 'ann@gmail.test'), 'Eve eve@evil.test <ann@gmail.test>'],
    ['a synced row listed by display name keeps the address', convertSyncMessage({ id: 'm1', fromName: 'Ann Lee', fromEmail: 'ann@x.io', subject: 'S' })!, 'Ann Lee <ann@x.io>'],
    ['a synced secure row the same', convertSyncMessage({ id: 'm2', isSecure: true, fromName: 'Ann Lee', fromEmail: 'ann@x.io', subject: 'S' })!, 'Ann Lee <ann@x.io>'],
    ['a provider mail keeps its From', regular({}), 'Ann <ann@x.io>'],
  ])('reply recipient: %s', (_n, m, to) => {
    expect(replyAddress(m)).toBe(to);
    const ctx = replyContext(m);
    expect(ctx.from).toBe(to);
    // The attribution keeps the name the list shows.
    expect(ctx.body).toContain(`, ${m.from} wrote:`);
  });

  it.each<[string, Partial<RegularMail>, Partial<InboxMessage>, string]>([
    ['body first', { body: 'text', bodyHtml: '<p>html</p>' }, {}, 'text'],
    ['HTML-only quotes its text, never its tags', { body: '', bodyHtml: '<style>p{}</style><p>Hi &amp; bye</p><p>2</p>' }, {}, 'Hi & bye\n2'],
    ['an HTML body (as the Gmail client keeps it) quotes its text', { body: '<div><p>Hi &amp; bye</p><p>2</p></div>', contentType: 'text/html' }, {}, 'Hi & bye\n2'],
    ['snippet when no body', { body: '' }, { snippet: 'the snippet' }, 'the snippet'],
    ['2,500 characters become 2,000 and "..."', { body: 'a'.repeat(2_500) }, {}, `${'a'.repeat(2_000)}...`],
  ])('quoted body: %s', (_n, mail, item, expected) => expect(quotedBody(regular(mail, item))).toBe(expected));

  it('reply all copies to and cc without the own address and the sender, once each', () => {
    const m = regular({ to: ['me@x.io', 'Bo <bo@x.io>'], cc: ['ANN@x.io', 'cy@x.io', 'bo@x.io'] });
    expect(replyAllContext(m, 'ME@x.io').cc).toEqual(['Bo <bo@x.io>', 'cy@x.io']);
    const secure: InboxMessage = { ...inboxMessage({ id: 's', type: 'secure' }), raw: { body: 'x', recipients: [] } as never };
    expect(replyAllContext(secure, 'me@x.io').cc).toBeUndefined();
  });

  it('forward has no recipient, names the original and quotes without ">"', () => {
    const ctx = forwardContext(regular({ body: 'hello', to: ['me@x.io', 'bo@x.io'] }));
    expect(ctx.from).toBe('');
    expect(ctx.isForward).toBe(true);
    const lines = ctx.body.split('\n');
    expect(lines.slice(0, 4)).toEqual(['', '', '---------- Forwarded message ----------', 'From: Ann <ann@x.io>']);
    expect(lines.slice(5)).toEqual(['Subject: Budget', 'To: me@x.io, bo@x.io', '', 'hello']);
  });
});

describe('.eml download', () => {
  it('writes CRLF lines with a UTC date; header values cannot start new headers', () => {
    const m = regular({ body: 'a\nb' }, { subject: 'Hi\r\nBcc: evil@x.io', from: 'Ann\n<ann@x.io>' });
    expect(emlText(m)).toBe(
      ['From: Ann <ann@x.io>', 'Subject: Hi Bcc: evil@x.io', 'Date: Fri, 02 Jan 2026 03:04:05 GMT', 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=UTF-8', '', 'a', 'b'].join('\r\n'),
    );
  });
  it('a synced row listed by its sender\u2019s name keeps the address in From', () => {
    const m = regular({ body: 'x', from: 'Nora Quinn <nora@example.test>' }, { from: 'Nora Quinn' });
    expect(emlText(m).split('\r\n')[0]).toBe('From: Nora Quinn <nora@example.test>');
  });
  it.each([
    ['Q3 report: final/v2', 'Q3_report__final_v2.eml'],
    ['../../etc/passwd', '______etc_passwd.eml'],
    ['', 'message.eml'],
  ])('file name for %j', (subject, expected) => expect(emlFileName(subject)).toBe(expected));
});

describe('links', () => {
  it.each<[string, ReturnType<typeof linkAction>]>([
    ['https://x.io/a?b=1', { kind: 'external', url: 'https://x.io/a?b=1' }],
    ['  http://x.io ', { kind: 'external', url: 'http://x.io/' }],
    ['mailto:bo@x.io?subject=Hi%0D%0ABcc:e', { kind: 'compose', to: 'bo@x.io', subject: 'Hi  Bcc:e' }],
    ['javascript:alert(1)', { kind: 'drop' }],
    ['JaVaScRiPt:alert(1)', { kind: 'drop' }],
    ['data:text/html,x', { kind: 'drop' }],
    ['file:///etc/passwd', { kind: 'drop' }],
    ['dorv://open', { kind: 'drop' }],
    ['/relative', { kind: 'drop' }],
    ['', { kind: 'drop' }],
  ])('%s', (href, expected) => expect(linkAction(href)).toEqual(expected));
});

describe('snooze times (local time)', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/New_York';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });
  const local = (y: number, mo: number, d: number, h: number, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

  // Values are computed inside the test, after the zone is set.
  it.each<[string, () => number[], () => number[]]>([
    // (2026-03-09 is a Monday)
    ['Monday morning', () => [local(2026, 3, 9, 9)], () => [local(2026, 3, 9, 18), local(2026, 3, 10, 8), local(2026, 3, 16, 8)]],
    ['Monday 16:30: three hours beat 18:00', () => [local(2026, 3, 9, 16, 30)], () => [local(2026, 3, 9, 19, 30), local(2026, 3, 10, 8), local(2026, 3, 16, 8)]],
    ['Sunday', () => [local(2026, 3, 8, 10)], () => [local(2026, 3, 8, 18), local(2026, 3, 9, 8), local(2026, 3, 9, 8)]],
    ['Saturday night before the clocks change', () => [local(2026, 3, 7, 23)], () => [local(2026, 3, 7, 23) + 3 * 3_600_000, local(2026, 3, 8, 8), local(2026, 3, 9, 8)]],
  ])('%s', (_n, nowOf, expectedOf) => {
    const now = nowOf()[0]!;
    expect([laterToday(now), tomorrowMorning(now), nextWeek(now)]).toEqual(expectedOf());
  });
  it('tomorrow after the clocks change is still 08:00 local', () => {
    expect(new Date(tomorrowMorning(local(2026, 3, 7, 23))).getHours()).toBe(8);
  });
});
