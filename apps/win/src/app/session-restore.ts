import { isDesktopShell, listenNative } from '../lib/bridge';
import { native } from '../lib/native-commands';
import { loadSessions } from '../lib/storage/session-database';
import { useAccountsStore } from '../stores/accounts-store';
import type { Provider } from '../stores/inbox-store';

const PROVIDERS: readonly string[] = ['gmail', 'outlook', 'yahoo'];
const asProvider = (p: unknown): Provider => (typeof p === 'string' && PROVIDERS.includes(p) ? (p as Provider) : 'gmail');

export const NATIVE_POLL_MS = 500;
export const NATIVE_WAIT_MS = 5_000;

type Listed = Array<{ provider?: unknown; email?: unknown }>;
export type NativeAccountsDeps = {
  getConnected(): Promise<Listed>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
};

const nativeDeps: NativeAccountsDeps = {
  getConnected: () => native.getConnectedProviders(),
  listen: listenNative,
};

/**
 * The native side loads its accounts after the window opens: ask at once, then every 500 ms, until a list
 * arrives, `accounts:ready` settles it, or 5 s pass (an empty list).
 */
export function waitForNativeAccounts(deps: NativeAccountsDeps = nativeDeps): Promise<Listed> {
  const ask = () => deps.getConnected().then((l) => (Array.isArray(l) ? l : []), () => [] as Listed);
  return ask().then((first) => {
    if (first.length > 0) return first;
    return new Promise<Listed>((resolve) => {
      let done = false;
      let unlisten: (() => void) | null = null;
      const finish = (list: Listed) => {
        if (done) return;
        done = true;
        clearInterval(poll);
        clearTimeout(timer);
        unlisten?.();
        resolve(list);
      };
      const poll = setInterval(() => void ask().then((l) => l.length > 0 && finish(l)), NATIVE_POLL_MS);
      const timer = setTimeout(() => finish([]), NATIVE_WAIT_MS);
      deps
        .listen('accounts:ready', (count) => (count === 0 ? finish([]) : void ask().then(finish)))
        .then(
          (off) => (done ? off() : (unlisten = off)),
          () => undefined,
        );
    });
  });
}

/**
 * Brings back the connected accounts at start: from the encrypted session database, else (desktop setting)
 * from the native side, each refreshed once. The account guard waits for this.
 */
export async function restoreSession(deps: NativeAccountsDeps = nativeDeps, desktop = isDesktopShell()): Promise<void> {
  const store = useAccountsStore.getState();
  try {
    const stored = await loadSessions();
    if (stored.ok && stored.value.length > 0) {
      for (const s of stored.value) {
        store.addAccount({ provider: asProvider(s.provider), email: s.email, accessToken: '', refreshToken: s.refreshToken, expiresAt: 0 });
      }
      return;
    }
    if (!desktop) return;
    const listed = (await waitForNativeAccounts(deps)).filter((a) => typeof a.email === 'string' && a.email !== '');
    for (const a of listed) {
      store.addAccount({ provider: asProvider(a.provider), email: a.email as string, accessToken: '', refreshToken: '', expiresAt: 0 });
    }
    await Promise.allSettled(
      listed.map(async (a) => {
        const fresh = await native.refreshOauthToken(asProvider(a.provider), a.email as string);
        if (!fresh?.accessToken) return;
        store.addAccount({
          provider: asProvider(fresh.provider ?? a.provider),
          email: typeof fresh.email === 'string' && fresh.email !== '' ? fresh.email : (a.email as string),
          accessToken: fresh.accessToken,
          refreshToken: fresh.refreshToken ?? '',
          expiresAt: fresh.expiresAt ?? 0,
        });
      }),
    );
  } catch {
    // A failed restore leaves no accounts; the guard then sends the user to sign in.
  } finally {
    store.setRestored(true);
  }
}
