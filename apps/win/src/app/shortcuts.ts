import { useEffect } from 'react';
import { useSearchStore } from '../features/search';
import { mergedActions, type ShortcutActions } from '../lib/shortcut-actions';
import { useInboxStore, type InboxMessage } from '../stores/inbox-store';

export type KeyLike = { key: string; ctrlKey: boolean; metaKey: boolean; target: EventTarget | null };

/** What a shortcut may touch besides its actions; the page passes the real stores and document. */
export type ShortcutEnv = {
  actions: ShortcutActions;
  isEditable(target: EventTarget | null): boolean;
  blur(target: EventTarget | null): void;
  searchActive(): boolean;
  clearSearch(): void;
  focusSearch(): void;
  selectedId(): string | null;
  messages(): readonly InboxMessage[];
  select(id: string | null): void;
  markAsRead(id: string): void;
  toggleStar(id: string): void;
  archive(id: string): void;
  remove(id: string): void;
};

/** Handles one key press; true when it acted, so the browser's default is prevented. */
export function handleShortcutKey(e: KeyLike, env: ShortcutEnv): boolean {
  const { actions } = env;
  const compose = actions.compose ?? (() => useInboxStore.getState().setComposeOpen(true));
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod) {
    const run = (action: (() => void) | undefined): boolean => {
      if (!action) return false;
      action();
      return true;
    };
    if (key === 'n') return run(compose);
    if (key === 'r') return run(actions.refresh);
    if (key === ',') return run(actions.openSettings);
    if (key === 'k') return run(actions.openSearch);
    return false;
  }
  if (e.key === 'Escape') {
    if (env.isEditable(e.target)) env.blur(e.target);
    else if (env.searchActive()) env.clearSearch();
    else if (env.selectedId() !== null) env.select(null);
    else return false;
    return true;
  }
  if (env.isEditable(e.target)) return false;
  const selected = env.selectedId();
  const withSelected = (action: ((id: string) => void) | undefined): boolean => {
    if (selected === null || !action) return false;
    action(selected);
    return true;
  };
  switch (e.key) {
    case 'c':
      compose();
      return true;
    case '/':
      env.focusSearch();
      return true;
    case 'r':
      return withSelected(actions.reply && (() => actions.reply!()));
    case 'a':
      return withSelected(actions.replyAll && (() => actions.replyAll!()));
    case 'f':
      return withSelected(actions.forward && (() => actions.forward!()));
    case 's':
      return withSelected(env.toggleStar);
    case 'e':
      return withSelected(actions.archive ?? env.archive);
    case '#':
      return withSelected(actions.remove ?? env.remove);
    case '?':
      return actions.showShortcuts ? (actions.showShortcuts(), true) : false;
    case 'j':
    case 'k': {
      const list = env.messages();
      if (list.length === 0) return false;
      const at = selected === null ? -1 : list.findIndex((m) => m.id === selected);
      const next =
        e.key === 'j'
          ? at < 0 || at >= list.length - 1 ? 0 : at + 1
          : at <= 0 ? list.length - 1 : at - 1;
      const id = list[next]!.id;
      env.select(id);
      env.markAsRead(id);
      return true;
    }
    default:
      return false;
  }
}

export { mergedActions, PAGE_LEVEL, registerShortcutActions, ROOT_LEVEL, useShortcutActions } from '../lib/shortcut-actions';
export type { ShortcutActions } from '../lib/shortcut-actions';

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

function documentEnv(): ShortcutEnv {
  const inbox = useInboxStore.getState;
  const firstSearchField = () => document.querySelector<HTMLInputElement>('input[type="search"]');
  const env: ShortcutEnv = {
    actions: mergedActions(),
    isEditable: isEditableTarget,
    blur: (target) => (target instanceof HTMLElement ? target.blur() : undefined),
    searchActive: () => useSearchStore.getState().query !== '',
    clearSearch: () => {
      useSearchStore.getState().clear();
      const field = firstSearchField();
      if (field) field.value = '';
    },
    focusSearch: () => firstSearchField()?.focus(),
    selectedId: () => inbox().selectedId,
    messages: () => env.actions.listOrder?.() ?? inbox().messages,
    select: (id) => inbox().selectMessage(id),
    markAsRead: (id) => inbox().markAsRead(id),
    toggleStar: (id) => inbox().toggleStar(id),
    archive: (id) => inbox().archiveMessage(id),
    remove: (id) => inbox().deleteMessage(id),
  };
  return env;
}

/** The one key-down handler of the document; mounted once by the root. */
export function useGlobalShortcuts(): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      // A key something else has already acted on (Escape closing a menu or a dialog) acts once only.
      if (e.defaultPrevented) return;
      if (handleShortcutKey(e, documentEnv())) e.preventDefault();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);
}
