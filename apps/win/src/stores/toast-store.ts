import { create } from 'zustand';
import { randomHexId } from '../lib/random';

export type ToastType = 'success' | 'error' | 'warning' | 'info';
export type Toast = {
  id: string;
  type: ToastType;
  message: string;
  /** Milliseconds; 0 keeps the toast until it is dismissed or its action used. */
  duration: number;
  action?: { label: string; onAction: () => void };
};

export const DEFAULT_TOAST_MS = 4_000;

type ToastStore = {
  toasts: Toast[];
  addToast(type: ToastType, message: string, duration?: number, action?: Toast['action']): string;
  removeToast(id: string): void;
  clearToasts(): void;
};

export const useToastStore = create<ToastStore>()((set) => ({
  toasts: [],
  addToast: (type, message, duration = DEFAULT_TOAST_MS, action) => {
    const id = randomHexId(8);
    set((s) => ({ toasts: [...s.toasts, { id, type, message, duration, ...(action ? { action } : {}) }] }));
    return id;
  },
  removeToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
  clearToasts: () => set({ toasts: [] }),
}));
