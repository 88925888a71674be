import { useCallback, useRef } from 'react';
import { randomHexId } from '../../../lib/random';
import { useSettingsStore } from '../../../stores/settings-store';
import { useToastStore } from '../../../stores/toast-store';

/** Holds a send for the undo delay behind an "Undo" toast; `cancelSend` drops it before it runs. */
export function useUndoSend() {
  const pending = useRef(new Map<string, { timer: ReturnType<typeof setTimeout>; toastId: string }>());
  const sendWithUndo = useCallback((action: () => void | Promise<unknown>, delay?: number): string => {
    const wait = delay ?? useSettingsStore.getState().undoSendDelayMs;
    const id = randomHexId(8);
    const toastId = useToastStore.getState().addToast('info', 'Sending message...', wait + 2_000, { label: 'Undo', onAction: () => cancelSend(id) });
    const timer = setTimeout(() => {
      pending.current.delete(id);
      useToastStore.getState().removeToast(toastId);
      void action();
    }, wait);
    pending.current.set(id, { timer, toastId });
    return id;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const cancelSend = useCallback((id: string) => {
    const entry = pending.current.get(id);
    if (!entry) return;
    clearTimeout(entry.timer);
    pending.current.delete(id);
    useToastStore.getState().removeToast(entry.toastId);
  }, []);
  return { sendWithUndo, cancelSend };
}
