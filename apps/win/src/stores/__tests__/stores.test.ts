import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { inboxMessage as msg } from '../../testing/fixtures';
import { createDraftActions, useDraftsStore } from '../drafts-store';
import { useInboxStore } from '../inbox-store';
import { useLabelsStore } from '../labels-store';
import { securityEventLabel, useSecurityLog } from '../security-log';
import { SETTINGS_DEFAULTS, useSettingsStore } from '../settings-store';
import { useToastStore } from '../toast-store';
import { performWithUndo } from '../undo';

const inbox = () => useInboxStore.getState();
const byId = (id: string) => inbox().messages.find((m) => m.id === id)!;

beforeEach(() => {
  inbox().clear();
  useToastStore.getState().clearToasts();
  useDraftsStore.getState().clearDrafts();
});
afterEach(() => vi.useRealTimers());

describe('inbox store merge', () => {
  it('keeps the list newest first and marks new messages read from the persisted ids', () => {
    inbox().setPersistedReadIds(['b']);
    inbox().addMessages([msg({ id: 'a', timestamp: 1 }), msg({ id: 'b', timestamp: 3 }), msg({ id: 'c', timestamp: 2 })]);
    expect(inbox().messages.map((m) => m.id)).toEqual(['b', 'c', 'a']);
    expect(byId('b').isRead).toBe(true);
  });

  it.each([
    ['a shorter secure copy', { snippet: 'long snippet', isStarred: true }, { snippet: 'short', isRead: true }, { snippet: 'long snippet', isStarred: true, isRead: false }],
    ['a longer secure copy keeps the stored flags', { snippet: 'ab', isStarred: true, labelIds: ['x'] }, { snippet: 'abc', isRead: true }, { snippet: 'abc', isStarred: true, isRead: false, labelIds: ['x'] }],
    ['a copy replacing an "undefined" subject', { subject: 'undefined', snippet: 'ab' }, { subject: 'Real', snippet: 'a' }, { subject: 'Real' }],
  ])('secure merge: %s', (_n, stored, incoming, expected) => {
    inbox().addMessages([msg({ id: 's', type: 'secure', ...stored })]);
    inbox().addMessages([msg({ id: 's', type: 'secure', ...incoming })]);
    expect(byId('s')).toMatchObject(expected);
  });

  it('regular merge: read and starred stay true once either copy has them; stored folder flags win', () => {
    inbox().addMessages([msg({ id: 'r', isRead: true, isArchived: true, labelIds: ['l'] })]);
    inbox().addMessages([msg({ id: 'r', isRead: false, isStarred: true, subject: 'New', labelIds: [] })]);
    expect(byId('r')).toMatchObject({ isRead: true, isStarred: true, isArchived: true, labelIds: ['l'], subject: 'New' });
  });

  it('regular merge: a reloaded preview never replaces a whole body and its files fetched meanwhile', () => {
    const whole = { ...msg({ id: 'w' }).raw, body: 'The whole text of the mail.', attachments: [{ filename: 'a.txt', mimeType: 'text/plain', data: new Uint8Array([1]) }] };
    inbox().addMessages([{ ...msg({ id: 'w' }), raw: whole as never }]);
    inbox().addMessages([msg({ id: 'w', subject: 'Renamed' })]);
    expect(byId('w')).toMatchObject({ subject: 'Renamed', raw: { body: 'The whole text of the mail.', attachments: [{ filename: 'a.txt' }] } });
    const longer = { ...whole, body: `${whole.body} And more.`, attachments: [] };
    inbox().addMessages([msg({ id: 'p' })]);
    inbox().addMessages([{ ...msg({ id: 'p' }), raw: longer as never }]);
    expect(byId('p').raw).toMatchObject({ body: longer.body });
  });

  it('a copy of another type never replaces the stored message', () => {
    inbox().addMessages([msg({ id: 'x', subject: 'regular' })]);
    inbox().addMessages([msg({ id: 'x', type: 'secure', subject: 'secure', snippet: 'much longer snippet' })]);
    expect(byId('x').subject).toBe('regular');
  });

  it('applies flag overrides only to listed messages and leaves the store alone when none match', () => {
    inbox().addMessages([msg({ id: 'a' }), msg({ id: 'b' })]);
    const before = inbox().messages;
    inbox().applyFlagOverrides({ zz: { isStarred: true } });
    expect(inbox().messages).toBe(before);
    inbox().applyFlagOverrides({ a: { isStarred: true, snoozedUntil: 5, shareOrigins: [{ provider: 'gmail', messageId: 'm' }] } });
    expect(byId('a')).toMatchObject({ isStarred: true, snoozedUntil: 5, shareOrigins: [{ provider: 'gmail', messageId: 'm' }] });
    expect(byId('b')).toBe(before.find((m) => m.id === 'b'));
  });

  it('delete deselects, bulk actions clear the selection, clear keeps the view settings', () => {
    inbox().addMessages([msg({ id: 'a' }), msg({ id: 'b' })]);
    inbox().selectMessage('a');
    expect(inbox().showMessagePane).toBe(true);
    inbox().deleteMessage('a');
    expect([inbox().selectedId, byId('a').isDeleted]).toEqual([null, true]);
    inbox().selectAll(['a', 'b']);
    inbox().bulkMarkRead();
    expect([inbox().selectedIds.size, [...inbox().persistedReadIds].sort()]).toEqual([0, ['a', 'b']]);
    inbox().setSortField('from');
    inbox().clear();
    expect([inbox().messages, inbox().persistedReadIds.size, inbox().sortField]).toEqual([[], 0, 'from']);
  });

  it('closing compose drops the reply context', () => {
    const context = { from: 'x@example.com', subject: 'Re: x', body: '' };
    inbox().setComposeOpen(true, context);
    expect(inbox().replyContext).toEqual(context);
    inbox().setComposeOpen(false, context);
    expect([inbox().isComposeOpen, inbox().replyContext]).toEqual([false, null]);
  });
});

describe('drafts, toasts, labels', () => {
  it('auto-save waits, replaces a pending save, and is cancelled when the view goes', () => {
    vi.useFakeTimers();
    let clock = 100;
    const drafts = createDraftActions(() => clock);
    const id = drafts.createDraft('bob@x.io');
    expect(id).toMatch(/^[0-9a-f]{24}$/);
    drafts.autoSave(id, { body: 'first' });
    clock = 200;
    vi.advanceTimersByTime(500);
    drafts.autoSave(id, { body: 'second' });
    vi.advanceTimersByTime(999);
    expect(drafts.loadDraft(id)?.body).toBe('');
    vi.advanceTimersByTime(1);
    expect(drafts.loadDraft(id)).toMatchObject({ body: 'second', createdAt: 100, updatedAt: 200 });
    drafts.autoSave(id, { body: 'third' });
    drafts.cancel();
    vi.advanceTimersByTime(5_000);
    expect(drafts.loadDraft(id)?.body).toBe('second');
    drafts.updateDraft('missing', { body: 'x' });
    expect(useDraftsStore.getState().drafts).toHaveLength(1);
  });

  it('toasts default to 4 s with 16-hex identifiers; labels are found by name without regard to case', () => {
    const id = useToastStore.getState().addToast('success', 'Saved');
    expect(id).toMatch(/^[0-9a-f]{16}$/);
    expect(useToastStore.getState().toasts[0]).toEqual({ id, type: 'success', message: 'Saved', duration: 4_000 });
    const labelId = useLabelsStore.getState().addLabel('Work', '#f00', 'Label_1');
    expect(labelId).toMatch(/^lbl-[0-9a-f]{16}$/);
    expect(useLabelsStore.getState().getLabelByName('WORK')?.id).toBe(labelId);
    expect(useLabelsStore.getState().getLabelByGmailId('Label_1')?.id).toBe(labelId);
  });
});

describe('undo', () => {
  it('runs the action after the delay and removes the toast, or rolls back on Undo', () => {
    vi.useFakeTimers();
    const action = vi.fn();
    const rollback = vi.fn();
    performWithUndo('Message archived', action, rollback);
    const toast = useToastStore.getState().toasts[0]!;
    expect(toast).toMatchObject({ type: 'info', message: 'Message archived', duration: 5_500 });
    vi.advanceTimersByTime(4_999);
    toast.action!.onAction();
    vi.advanceTimersByTime(10_000);
    expect([action.mock.calls.length, rollback.mock.calls.length, useToastStore.getState().toasts]).toEqual([0, 1, []]);

    performWithUndo('Message deleted', action, rollback, 1_000);
    vi.advanceTimersByTime(1_000);
    expect(useToastStore.getState().toasts).toEqual([]);
    return vi.waitFor(() => expect(action).toHaveBeenCalledTimes(1));
  });
});

describe('settings store and security log', () => {
  it('starts at the defaults and logs newest first', () => {
    expect(useSettingsStore.getState()).toMatchObject(SETTINGS_DEFAULTS);
    const log = useSecurityLog.getState();
    log.logEvent({ type: 'hmac_failure', timestamp: 1, details: 'a' });
    log.logEvent({ type: 'oauth_failure', timestamp: 2, details: 'b' });
    expect(useSecurityLog.getState().events.map((e) => e.type)).toEqual(['oauth_failure', 'hmac_failure']);
    useSecurityLog.getState().clearEvents();
    expect(useSecurityLog.getState().events).toEqual([]);
    expect([securityEventLabel('reconstruction_anomaly'), securityEventLabel('custom')]).toEqual(['Reconstruction Anomaly', 'custom']);
  });
});
