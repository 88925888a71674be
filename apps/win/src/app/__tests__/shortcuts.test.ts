import { beforeEach, describe, expect, it, vi } from 'vitest';
import { inboxMessage } from '../../testing/fixtures';
import { useInboxStore } from '../../stores/inbox-store';
import { handleShortcutKey, mergedActions, registerShortcutActions, ROOT_LEVEL, type ShortcutActions, type ShortcutEnv } from '../shortcuts';

const EDITABLE = { editable: true } as unknown as EventTarget;

function env(actions: ShortcutActions, state: { selected?: string | null; search?: string } = {}) {
  const log: string[] = [];
  let selected = state.selected ?? null;
  let search = state.search ?? '';
  const e: ShortcutEnv = {
    actions,
    isEditable: (t) => t === EDITABLE,
    blur: () => log.push('blur'),
    searchActive: () => search !== '',
    clearSearch: () => {
      search = '';
      log.push('clearSearch');
    },
    focusSearch: () => log.push('focusSearch'),
    selectedId: () => selected,
    messages: () => ['m1', 'm2', 'm3'].map((id) => inboxMessage({ id })),
    select: (id) => {
      selected = id;
      log.push(`select:${id}`);
    },
    markAsRead: (id) => log.push(`read:${id}`),
    toggleStar: (id) => log.push(`star:${id}`),
    archive: (id) => log.push(`storeArchive:${id}`),
    remove: (id) => log.push(`storeDelete:${id}`),
  };
  return { e, log };
}

const recorder = (log: string[]): ShortcutActions => ({
  compose: () => log.push('compose'),
  refresh: () => log.push('refresh'),
  openSettings: () => log.push('settings'),
  openSearch: () => log.push('search'),
  reply: () => log.push('reply'),
  replyAll: () => log.push('replyAll'),
  forward: () => log.push('forward'),
  archive: (id) => log.push(`archive:${id}`),
  remove: (id) => log.push(`delete:${id}`),
  showShortcuts: () => log.push('help'),
});

type Case = [label: string, key: string, mods: { ctrl?: boolean; meta?: boolean; editable?: boolean }, state: { selected?: string | null; search?: string }, handled: boolean, log: string[]];

describe('keyboard shortcuts', () => {
  beforeEach(() => useInboxStore.getState().clear());

  it.each<Case>([
    ['Ctrl+N composes', 'n', { ctrl: true }, {}, true, ['compose']],
    ['Cmd+N composes even in a field', 'n', { meta: true, editable: true }, {}, true, ['compose']],
    ['Ctrl+R refreshes', 'r', { ctrl: true }, {}, true, ['refresh']],
    ['Ctrl+, opens settings', ',', { ctrl: true }, {}, true, ['settings']],
    ['Cmd+K opens search', 'k', { meta: true }, {}, true, ['search']],
    ['Ctrl+C is left to the browser', 'c', { ctrl: true }, { selected: 'm1' }, false, []],
    ['Escape in a field blurs it', 'Escape', { editable: true }, { search: 'q', selected: 'm1' }, true, ['blur']],
    ['Escape clears an active search first', 'Escape', {}, { search: 'q', selected: 'm1' }, true, ['clearSearch']],
    ['Escape then clears the selection', 'Escape', {}, { selected: 'm1' }, true, ['select:null']],
    ['Escape with nothing to do is not handled', 'Escape', {}, {}, false, []],
    ['c composes', 'c', {}, {}, true, ['compose']],
    ['c in a field types', 'c', { editable: true }, {}, false, []],
    ['/ focuses search', '/', {}, {}, true, ['focusSearch']],
    ['r replies to the selected message', 'r', {}, { selected: 'm2' }, true, ['reply']],
    ['r without a selection does nothing', 'r', {}, {}, false, []],
    ['a replies to all', 'a', {}, { selected: 'm2' }, true, ['replyAll']],
    ['f forwards', 'f', {}, { selected: 'm2' }, true, ['forward']],
    ['s stars once', 's', {}, { selected: 'm2' }, true, ['star:m2']],
    ['e archives through the page action', 'e', {}, { selected: 'm2' }, true, ['archive:m2']],
    ['# deletes through the page action', '#', {}, { selected: 'm2' }, true, ['delete:m2']],
    ['? shows the shortcuts', '?', {}, {}, true, ['help']],
    ['j with nothing selected selects the first', 'j', {}, {}, true, ['select:m1', 'read:m1']],
    ['j moves down', 'j', {}, { selected: 'm1' }, true, ['select:m2', 'read:m2']],
    ['j after the last wraps to the first', 'j', {}, { selected: 'm3' }, true, ['select:m1', 'read:m1']],
    ['k with nothing selected selects the last', 'k', {}, {}, true, ['select:m3', 'read:m3']],
    ['k before the first wraps to the last', 'k', {}, { selected: 'm1' }, true, ['select:m3', 'read:m3']],
  ])('%s', (_label, key, mods, state, handled, expected) => {
    const log: string[] = [];
    const { e, log: envLog } = env(recorder(log), state);
    const result = handleShortcutKey({ key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, target: mods.editable ? EDITABLE : null }, e);
    expect([result, [...log, ...envLog]]).toEqual([handled, expected]);
  });

  it('falls back to the inbox store when the page offers no action', () => {
    const { e, log } = env({}, { selected: 'm1' });
    expect(handleShortcutKey({ key: 'e', ctrlKey: false, metaKey: false, target: null }, e)).toBe(true);
    expect(handleShortcutKey({ key: 'r', ctrlKey: true, metaKey: false, target: null }, e)).toBe(false);
    expect(handleShortcutKey({ key: 'n', ctrlKey: true, metaKey: false, target: null }, e)).toBe(true);
    expect(log).toEqual(['storeArchive:m1']);
    expect(useInboxStore.getState().isComposeOpen).toBe(true);
  });

  it('acts on the real store exactly once per key press', () => {
    const spy = vi.fn();
    useInboxStore.getState().addMessages([inboxMessage({ id: 'x' })]);
    const { e } = env({}, { selected: 'x' });
    e.toggleStar = (id) => {
      spy();
      useInboxStore.getState().toggleStar(id);
    };
    handleShortcutKey({ key: 's', ctrlKey: false, metaKey: false, target: null }, e);
    expect([spy.mock.calls.length, useInboxStore.getState().messages[0]!.isStarred]).toEqual([1, true]);
  });
});

describe('shortcut layers', () => {
  it("lets a page's action win over the root's whatever the order they were registered in", () => {
    const log: string[] = [];
    const offPage = registerShortcutActions({ compose: () => log.push('page compose'), archive: () => log.push('page archive') });
    const offRoot = registerShortcutActions({ compose: () => log.push('root compose'), openSettings: () => log.push('root settings') }, ROOT_LEVEL);
    const merged = mergedActions();
    merged.compose?.();
    merged.openSettings?.();
    offPage();
    mergedActions().compose?.();
    offRoot();
    expect(log).toEqual(['page compose', 'root settings', 'root compose']);
    expect(mergedActions()).toEqual({});
  });
});
