import { randomHexId } from '../lib/random';
import { useSettingsStore } from './settings-store';
import { useToastStore } from './toast-store';

/** The toast stays a little longer than the delay so the Undo button never vanishes before the action runs. */
const TOAST_GRACE_MS = 500;

const pending = new Map<string, ReturnType<typeof setTimeout>>();

/**
 * The caller has already applied the change; `action` commits it after the delay, Undo runs `rollback`
 * instead. Returns the pending undo's identifier.
 */
export function performWithUndo(
  message: string,
  action: () => void | Promise<void>,
  rollback: () => void,
  delay: number = useSettingsStore.getState().undoSendDelayMs,
): string {
  const undoId = randomHexId(8);
  const toasts = useToastStore.getState();
  let toastId = '';
  const timer = setTimeout(() => {
    pending.delete(undoId);
    toasts.removeToast(toastId);
    void Promise.resolve()
      .then(action)
      .catch(() => undefined);
  }, delay);
  pending.set(undoId, timer);
  toastId = toasts.addToast('info', message, delay + TOAST_GRACE_MS, {
    label: 'Undo',
    onAction: () => {
      const t = pending.get(undoId);
      if (t === undefined) return;
      clearTimeout(t);
      pending.delete(undoId);
      useToastStore.getState().removeToast(toastId);
      rollback();
    },
  });
  return undoId;
}
