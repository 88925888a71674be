import { listenNative } from '../../../lib/bridge';
import { useToastStore } from '../../../stores/toast-store';
import { handleCallback } from '../oauth/browser-flow';
import { TEXTS } from '../texts';

/** Completes a pending browser-road flow from a `dorv://auth/callback` link (desktop setting). */
export function listenForDeepLinks(): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  listenNative('oauth:deep-link', (payload) => {
    const p = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
    if (typeof p.code !== 'string' || typeof p.state !== 'string') return;
    const provider = typeof p.provider === 'string' ? p.provider : '';
    void handleCallback(p.code, p.state).then((outcome) => {
      const toasts = useToastStore.getState();
      if (outcome === true) toasts.addToast('success', TEXTS.connectedToast(provider));
      else toasts.addToast('error', outcome);
    });
  }).then(
    (off) => (stopped ? off() : (stop = off)),
    (error: unknown) => console.warn('[Dorv] Could not subscribe to oauth:deep-link:', error),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}
