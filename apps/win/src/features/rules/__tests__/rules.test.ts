import { beforeEach, describe, expect, it } from 'vitest';
import { inboxMessage as msg } from '../../../testing/fixtures';
import { useInboxStore, type InboxMessage, type RegularMail } from '../../../stores/inbox-store';
import { useLabelsStore } from '../../../stores/labels-store';
import { ruleMatches, parseRules, type Condition } from '../model/rule';
import { actionsFrom, actionsLine, conditionsFrom, criteriaLine, EMPTY_CRITERIA, NO_ACTIONS } from '../model/rule-text';
import { useRulesStore } from '../stores/rules-store';
import { startFilterHook } from '../tasks/filter-hook';

const mail = (over: Partial<InboxMessage> & { id: string }, raw: Partial<RegularMail> = {}): InboxMessage => {
  const m = msg(over);
  return { ...m, raw: { ...(m.raw as RegularMail), ...raw } };
};
const item = mail(
  { id: 'a', from: 'Ann Lee <ann@example.com>', subject: 'Quarterly Report', snippet: 'numbers for the board meeting' },
  { to: ['bob.smith@work.test', 'carol@home.test'], attachments: [{ filename: 'r.pdf', mimeType: 'application/pdf' }] },
);
const secure = mail({ id: 's', type: 'secure', from: 'Ann Lee', subject: 'Private', snippet: '' });

describe('rule matching', () => {
  it.each<[string, Condition[], InboxMessage, boolean]>([
    ['no condition never matches', [], item, false],
    ['from: part of the sender text, any case', [{ field: 'from', value: 'ANN@EXAMPLE' }], item, true],
    ['from: another sender', [{ field: 'from', value: 'bob@' }], item, false],
    ['to: an address beginning with the value', [{ field: 'to', value: 'bob' }], item, true],
    ['to: a secure item has no to list', [{ field: 'to', value: 'bob' }], secure, false],
    ['subject', [{ field: 'subject', value: 'report' }], item, true],
    ['hasWords: two words standing together, in order', [{ field: 'hasWords', value: 'board meeting' }], item, true],
    ['hasWords: the same words apart', [{ field: 'hasWords', value: 'numbers board' }], item, false],
    ['hasWords: across sender, subject and snippet', [{ field: 'hasWords', value: 'report numbers' }], item, true],
    ['doesNotHave: word absent', [{ field: 'doesNotHave', value: 'invoice' }], item, true],
    ['doesNotHave: word present', [{ field: 'doesNotHave', value: 'board' }], item, false],
    ['hasAttachment true: attachment list', [{ field: 'hasAttachment', value: 'true' }], item, true],
    ['hasAttachment true: none', [{ field: 'hasAttachment', value: 'true' }], mail({ id: 'b' }), false],
    ['hasAttachment true: stored flag', [{ field: 'hasAttachment', value: 'true' }], mail({ id: 'c' }, { hasAttachment: true } as Partial<RegularMail>), true],
    ['hasAttachment other value: requires none', [{ field: 'hasAttachment', value: 'false' }], mail({ id: 'b' }), true],
    ['unknown field never matches', [{ field: 'cc', value: 'ann' }], item, false],
    ['all conditions must match', [{ field: 'from', value: 'ann' }, { field: 'subject', value: 'invoice' }], item, false],
  ])('%s', (_name, conditions, target, expected) => {
    expect(ruleMatches({ conditions }, target)).toBe(expected);
  });

  it('builds conditions and actions in their fixed order from trimmed fields, and describes them', () => {
    const conditions = conditionsFrom({ ...EMPTY_CRITERIA, doesNotHave: ' spam ', from: ' ann ', hasWords: 'big deal', hasAttachment: true, subject: '  ' });
    expect(conditions).toEqual([
      { field: 'from', value: 'ann' },
      { field: 'hasWords', value: 'big deal' },
      { field: 'doesNotHave', value: 'spam' },
      { field: 'hasAttachment', value: 'true' },
    ]);
    expect(criteriaLine(conditions)).toBe('Matches: from:(ann) "big deal" -{spam} has:attachment');
    expect(criteriaLine([])).toBe('No criteria');
    const actions = actionsFrom({ ...NO_ACTIONS, markSpam: true, label: 'lbl-1', star: true, archive: true });
    expect(actions.map((a) => a.type)).toEqual(['archive', 'star', 'label', 'markSpam']);
    expect(actionsLine(actions, [{ id: 'lbl-1', name: 'Work', color: '#000' }])).toBe('Do this: Skip Inbox (Archive it), Star it, Apply label "Work", Mark as Spam');
    expect(actionsLine([{ type: 'label', labelId: 'gone' }], [])).toBe('Do this: Apply label "Unknown"');
    expect(actionsLine([], [])).toBe('No actions');
  });

  it('reads a stored list strictly: damaged entries are dropped, a missing flag means enabled', () => {
    expect(parseRules('nope')).toBeNull();
    expect(parseRules([{ id: 'flt-1', conditions: [{ field: 'from', value: 'a' }, { field: 1 }], actions: [{ type: 'star', labelId: 3 }] }, { id: 2 }, null])).toEqual([
      { id: 'flt-1', conditions: [{ field: 'from', value: 'a' }], actions: [{ type: 'star' }], enabled: true },
    ]);
  });
});

describe('automatic filtering', () => {
  const inbox = () => useInboxStore.getState();
  const byId = (id: string) => inbox().messages.find((m) => m.id === id)!;
  beforeEach(() => {
    inbox().clear();
    useRulesStore.getState().clearRules();
    useLabelsStore.getState().clearLabels();
  });

  it('the first enabled rule sorts mail already there; later mail is sorted as it arrives, each item once', () => {
    const stop = startFilterHook();
    inbox().addMessages([mail({ id: 'old', from: 'news@shop.test' }), mail({ id: 'other', from: 'ann@example.com' })]);
    const label = useLabelsStore.getState().addLabel('Shops', '#f00');
    const id = useRulesStore.getState().addRule([{ field: 'from', value: 'shop.test' }], [{ type: 'star' }, { type: 'label', labelId: label }, { type: 'markRead' }, { type: 'archive' }]);
    expect(byId('old')).toMatchObject({ isStarred: true, labelIds: [label], isRead: true, isArchived: true });
    expect(byId('other')).toMatchObject({ isStarred: false, isArchived: false });

    inbox().addMessages([mail({ id: 'new', from: 'Shop <deals@shop.test>', timestamp: 5 })]);
    expect(byId('new')).toMatchObject({ isStarred: true, isArchived: true });

    // A seen item is not evaluated again: un-starring it by hand sticks through later changes.
    inbox().toggleStar('old');
    inbox().addMessages([mail({ id: 'later', from: 'x@y.test' })]);
    expect(byId('old').isStarred).toBe(false);

    // Two rules that both star: the item ends up starred, not toggled back.
    useRulesStore.getState().updateRule(id, { actions: [{ type: 'star' }] });
    useRulesStore.getState().addRule([{ field: 'subject', value: 'hello' }], [{ type: 'star' }]);
    inbox().addMessages([mail({ id: 'twice', from: 'a@shop.test', subject: 'Hello there' })]);
    expect(byId('twice').isStarred).toBe(true);
    stop();
  });

  it('while no rule is enabled nothing is marked seen; spam rules and "never spam" act on their items', () => {
    const stop = startFilterHook();
    const spam = { id: 'flt-spam', conditions: [{ field: 'from', value: 'ads.test' }], actions: [{ type: 'markSpam' }], enabled: false };
    useRulesStore.getState().setRules([spam]);
    inbox().addMessages([mail({ id: 'p', from: 'promo@ads.test' }), mail({ id: 'q', from: 'friend@ok.test', isSpam: true })]);
    inbox().toggleStar('p');
    expect(byId('p').isSpam).toBe(false);
    const friend = { id: 'flt-friend', conditions: [{ field: 'from', value: 'friend@' }], actions: [{ type: 'neverSpam' }], enabled: true };
    useRulesStore.getState().setRules([{ ...spam, enabled: true }, friend]);
    inbox().addMessages([mail({ id: 'r', from: 'other@ads.test' })]);
    expect([byId('p').isSpam, byId('q').isSpam, byId('r').isSpam]).toEqual([true, false, true]);
    stop();
  });
});

describe('label changes sent to Gmail', () => {
  it('a removal is sent, a list put in wholesale deletes nothing at Gmail', async () => {
    const { gmailChanges } = await import('../labels/label-sync');
    const a = { id: 'lbl-a', name: 'A', color: '#000', gmailId: 'Label_1' };
    const b = { id: 'lbl-b', name: 'B', color: '#000', gmailId: 'Label_2' };
    expect(gmailChanges([a, b], [a]).remove).toEqual(['Label_2']);
    const restored = [{ ...a, id: 'lbl-x' }, { id: 'lbl-new', name: 'New', color: '#000' }];
    expect(gmailChanges([a, b], restored)).toEqual({ create: [restored[1]], remove: [], rename: [] });
    expect(gmailChanges([a], [{ ...a, name: 'A2' }]).rename).toEqual([{ ...a, name: 'A2' }]);
  });
});
