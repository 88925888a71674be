import { useEffect } from 'react';
import type { InboxMessage } from '../stores/inbox-store';

/** What the application-wide keys may call; the root and the page on screen each supply some. */
export type ShortcutActions = Partial<{
  compose(): void;
  refresh(): void;
  openSettings(): void;
  openSearch(): void;
  reply(): void;
  replyAll(): void;
  forward(): void;
  archive(id: string): void;
  remove(id: string): void;
  showShortcuts(): void;
  /** The messages in the order the list on screen draws them; j and k move through these. */
  listOrder(): readonly InboxMessage[];
}>;

/**
 * Layers of actions: the root's (level 0) below a page's (level 1); for the same key the higher level wins.
 * Levels, not mount order, decide: a page's effects run before the root's.
 */
const layers: Array<{ actions: ShortcutActions; level: number }> = [];

export const ROOT_LEVEL = 0;
export const PAGE_LEVEL = 1;

/** Adds a layer of actions; returns its removal. */
export function registerShortcutActions(actions: ShortcutActions, level: number = PAGE_LEVEL): () => void {
  const layer = { actions, level };
  layers.push(layer);
  return () => {
    const at = layers.indexOf(layer);
    if (at >= 0) layers.splice(at, 1);
  };
}

export function useShortcutActions(actions: ShortcutActions, level: number = PAGE_LEVEL): void {
  useEffect(() => registerShortcutActions(actions, level), [actions, level]);
}

export const mergedActions = (): ShortcutActions =>
  Object.assign({}, ...[...layers].sort((a, b) => a.level - b.level).map((l) => l.actions)) as ShortcutActions;
