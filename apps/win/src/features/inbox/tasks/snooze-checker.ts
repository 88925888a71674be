import type { InboxStoreApi, Stop } from './types';

export const SNOOZE_CHECK_MS = 60_000;

/**
 * Returns snoozed messages whose time has come: at start, on every change of the message list, and every
 * minute after the last change.
 */
export function startSnoozeChecker(store: InboxStoreApi, now: () => number = Date.now): Stop {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const check = () => {
    const due = store.getState().messages.filter((m) => m.snoozedUntil !== undefined && m.snoozedUntil <= now());
    for (const m of due) store.getState().unsnoozeMessage(m.id);
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      check();
      schedule();
    }, SNOOZE_CHECK_MS);
  };
  check();
  schedule();
  const unsubscribe = store.subscribe((state, prev) => {
    if (state.messages === prev.messages) return;
    check();
    schedule();
  });
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
  };
}
