import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MessageHeader } from '../../../lib/providers';
import { ok } from '../../../lib/result';
import { inboxMessage as msg } from '../../../testing/fixtures';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { DEFAULT_VACATION_RESPONDER, useSettingsStore } from '../../../stores/settings-store';
import { useAnsweredStore } from '../auto-reply/answered-store';
import { inPeriod } from '../auto-reply/reply-rules';
import { startAutoReply, type ResponderDeps } from '../auto-reply/responder';

const inbox = () => useInboxStore.getState();
const NOW = Date.UTC(2026, 6, 15, 12);
const personal = (from: string): MessageHeader[] => [{ name: 'From', value: from }, { name: 'Subject', value: 'hi' }];

function harness() {
  const headers = new Map<string, MessageHeader[]>();
  const sent: Array<[string, string, string]> = [];
  const deps: ResponderDeps = {
    now: () => NOW,
    ownAddresses: () => ['Me@Gmail.test', 'me@outlook.test'],
    headers: async (item) => (headers.has(item.id) ? ok(headers.get(item.id)!) : null),
    send: async (to, subject, body) => void sent.push([to, subject, body]),
  };
  return { headers, sent, deps };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  inbox().clear();
  useAnsweredStore.getState().set([]);
  useSettingsStore.setState({ vacationResponder: DEFAULT_VACATION_RESPONDER });
});
afterEach(() => useSettingsStore.setState({ vacationResponder: DEFAULT_VACATION_RESPONDER }));

describe('vacation auto-reply', () => {
  it('answers only people, once each, at their bare address; never robots, lists, spam, sent, drafts, deleted or the user', async () => {
    const { headers, sent, deps } = harness();
    const stop = startAutoReply(deps);
    inbox().addMessages([msg({ id: 'before', from: 'early@person.test' })]);
    useSettingsStore.getState().setVacationResponder({ enabled: true, subject: 'Away', body: '' });
    await settle();

    const cases: Array<[string, Partial<InboxMessage>, MessageHeader[]]> = [
      ['person', { from: 'Ann Lee <Ann@Example.com>' }, personal('Ann Lee <Ann@Example.com>')],
      ['person again', { from: 'Ann Lee <ann@example.com>' }, personal('Ann Lee <ann@example.com>')],
      ['name only in the list', { from: 'Bob Stone' }, personal('"Bob Stone" <bob@example.com>')],
      ['no-reply address', { from: 'no-reply@shop.test' }, personal('no-reply@shop.test')],
      ['noreply inside the address', { from: 'Shop <shop-noreply@shop.test>' }, personal('shop-noreply@shop.test')],
      ['mailer daemon', { from: 'MAILER-DAEMON@mx.test' }, personal('MAILER-DAEMON@mx.test')],
      ['List-Unsubscribe', { from: 'news@letters.test' }, [...personal('news@letters.test'), { name: 'List-Unsubscribe', value: '<mailto:u@letters.test>' }]],
      ['List-Id', { from: 'dev@lists.test' }, [...personal('dev@lists.test'), { name: 'List-Id', value: '<dev.lists.test>' }]],
      ['Auto-Submitted', { from: 'bot@tickets.test' }, [...personal('bot@tickets.test'), { name: 'Auto-Submitted', value: 'auto-replied' }]],
      ['Precedence bulk', { from: 'promo@bulk.test' }, [...personal('promo@bulk.test'), { name: 'Precedence', value: 'Bulk' }]],
      ['Precedence list', { from: 'list@list.test' }, [...personal('list@list.test'), { name: 'Precedence', value: 'list' }]],
      ['own address', { from: 'me@gmail.test' }, personal('me@gmail.test')],
      ['spam', { from: 'spam@x.test', isSpam: true }, personal('spam@x.test')],
      ['sent', { from: 'me2@x.test', isSent: true }, personal('me2@x.test')],
      ['draft', { from: 'd@x.test', isDraft: true }, personal('d@x.test')],
      ['deleted', { from: 'del@x.test', isDeleted: true }, personal('del@x.test')],
      ['read already', { from: 'read@x.test', isRead: true }, personal('read@x.test')],
      ['headers cannot be read', { from: 'unknown@x.test' }, []],
      ['Auto-Submitted: no is a person', { from: 'carol@x.test' }, [...personal('carol@x.test'), { name: 'Auto-Submitted', value: 'no' }]],
    ];
    cases.forEach(([name, over, h], i) => {
      if (name !== 'headers cannot be read') headers.set(`m${i}`, h);
      inbox().addMessages([msg({ id: `m${i}`, timestamp: 10 + i, ...over })]);
    });
    await settle();
    expect(sent).toEqual([
      ['ann@example.com', 'Away', 'I am currently out of the office and will respond when I return.'],
      ['bob@example.com', 'Away', 'I am currently out of the office and will respond when I return.'],
      ['carol@x.test', 'Away', 'I am currently out of the office and will respond when I return.'],
    ]);
    expect(useAnsweredStore.getState().addresses).toEqual(['ann@example.com', 'bob@example.com', 'carol@x.test']);

    // Switched off and on: the answered senders stay answered; a new sender is answered.
    useSettingsStore.getState().setVacationResponder({ enabled: false });
    useSettingsStore.getState().setVacationResponder({ enabled: true });
    headers.set('n1', personal('ann@example.com'));
    headers.set('n2', personal('dan@example.com'));
    inbox().addMessages([msg({ id: 'n1', from: 'ann@example.com' }), msg({ id: 'n2', from: 'dan@example.com' })]);
    await settle();
    expect(sent.map(([to]) => to)).toEqual(['ann@example.com', 'bob@example.com', 'carol@x.test', 'dan@example.com']);
    stop();
  });

  it('a secure message is answered at its sender channel; nothing is marked seen outside the period', async () => {
    const { sent, deps } = harness();
    const stop = startAutoReply(deps);
    useSettingsStore.getState().setVacationResponder({ enabled: true, startDate: '2026-07-20' });
    const secure = msg({ id: 'sec-1', type: 'secure', from: 'Eve' });
    secure.raw = { sender: { name: 'Eve', channels: [{ provider: 'gmail', email: 'Eve@Secure.test' }] } } as unknown as InboxMessage['raw'];
    inbox().addMessages([secure]);
    await settle();
    expect(sent).toEqual([]);
    useSettingsStore.getState().setVacationResponder({ startDate: '2026-07-01', endDate: '2026-08-01', body: 'Back soon' });
    await settle();
    expect(sent).toEqual([['eve@secure.test', 'Out of Office', 'Back soon']]);
    stop();
  });

  it.each([
    ['no dates', '', '', true],
    ['from the start day on', '2026-07-15', '', true],
    ['before the start day', '2026-07-16', '', false],
    ['the end day itself is outside (it ends at its midnight UTC)', '', '2026-07-15', false],
    ['up to the end day', '', '2026-07-16', true],
    ['a malformed date counts as none', 'soon', '', true],
  ])('period: %s', (_n, start, end, expected) => {
    expect(inPeriod(NOW, start, end)).toBe(expected);
  });
});
