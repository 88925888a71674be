import { listenNative } from '../../../lib/bridge';
import { native, type ConnectedProvider, type RefreshedToken } from '../../../lib/native-commands';

export const NATIVE_POLL_MS = 500;
export const NATIVE_WAIT_MS = 5_000;

export type NativeAccountsDeps = {
  getConnected(): Promise<ConnectedProvider[]>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  refresh(provider: ConnectedProvider['provider'], email: string): Promise<RefreshedToken>;
};

export const nativeAccountsDeps: NativeAccountsDeps = {
  getConnected: () => native.getConnectedProviders(),
  listen: listenNative,
  refresh: (provider, email) => native.refreshOauthToken(provider, email),
};

/**
 * The native side loads its accounts after the window opens: ask at once, then every 500 ms, until a list
 * arrives, `accounts:ready` settles it, or 5 s pass (an empty list). Later answers are ignored.
 */
export function waitForNativeAccounts(deps: NativeAccountsDeps = nativeAccountsDeps): Promise<ConnectedProvider[]> {
  const ask = () => deps.getConnected().catch(() => [] as ConnectedProvider[]);
  return ask().then((first) => {
    if (first.length > 0) return first;
    return new Promise<ConnectedProvider[]>((resolve) => {
      let done = false;
      let unlisten: (() => void) | null = null;
      const finish = (list: ConnectedProvider[]) => {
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
