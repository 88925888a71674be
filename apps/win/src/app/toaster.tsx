import { useEffect } from 'react';
import { useToastStore, type Toast } from '../stores/toast-store';

/** Errors and warnings interrupt a screen reader; the rest wait their turn. */
function isUrgent(toast: Toast): boolean {
  return toast.type === 'error' || toast.type === 'warning';
}

function ToastItem({ toast }: { toast: Toast }) {
  const remove = useToastStore((s) => s.removeToast);
  useEffect(() => {
    if (toast.duration <= 0) return;
    const timer = setTimeout(() => remove(toast.id), toast.duration);
    return () => clearTimeout(timer);
  }, [toast.id, toast.duration, remove]);
  return (
    <div className={`toast toast-${toast.type}`} role={isUrgent(toast) ? 'alert' : 'status'}>
      <span>{toast.message}</span>
      {toast.action && (
        <button
          type="button"
          onClick={() => {
            toast.action!.onAction();
            remove(toast.id);
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button type="button" aria-label="Dismiss notification" onClick={() => remove(toast.id)}>
        ×
      </button>
    </div>
  );
}

export function Toaster() {
  const toasts = useToastStore((s) => s.toasts);
  return (
    <div className="toaster" aria-live="polite">
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} />
      ))}
    </div>
  );
}
