/**
 * The page's only door to the native side.
 *
 * Contract with the desktop shell: at document start, in the top frame only, the shell defines
 *
 *   window.__DORV_BRIDGE__ = {
 *     invoke(cmd: string, args: object): Promise<unknown>,   // rejects with the native error text
 *     listen(event: string, cb: (payload: unknown) => void): () => void,   // returns the unsubscribe
 *     emit(event: string, payload: unknown): void,
 *   }
 *
 * The object exists only inside the desktop shell; in a browser the page runs as the web site and never
 * invokes a native command. Event callbacks receive the emitted payload itself, not an envelope.
 */
export type DorvBridge = {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
  emit(event: string, payload: unknown): void;
};

declare global {
  interface Window {
    __DORV_BRIDGE__?: DorvBridge;
  }
}

const bridge: DorvBridge | undefined = typeof window !== 'undefined' ? window.__DORV_BRIDGE__ : undefined;

/** Decided once, from the presence of the bridge object at load. */
export const isDesktopShell = (): boolean => bridge !== undefined;

export function invokeNative<T = unknown>(command: string, args: object = {}): Promise<T> {
  if (!bridge) return Promise.reject(new Error(`Native command ${command} is not available in the browser`));
  return bridge.invoke(command, args) as Promise<T>;
}

/** Subscribes to a native event; resolves to the unsubscribe function, whose own failures are ignored. */
export async function listenNative(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  if (!bridge) return () => undefined;
  const unlisten = bridge.listen(event, handler);
  return () => {
    try {
      unlisten();
    } catch {
      // An unsubscribe that fails leaves nothing for the page to do.
    }
  };
}

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/** True for the addresses that may leave the page: http, https and mailto. */
export function isExternalAddress(url: string): boolean {
  try {
    return EXTERNAL_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** Opens an address in the system browser (desktop) or a new browsing context; other schemes are refused. */
export async function openExternal(url: string): Promise<boolean> {
  if (!isExternalAddress(url)) return false;
  if (bridge) {
    try {
      await bridge.invoke('plugin:shell|open', { path: url });
      return true;
    } catch {
      // Falls through to the page's own new window.
    }
  }
  window.open(url, '_blank', 'noopener');
  return true;
}

/** In-app paths only: one leading "/" (never "//host"), no scheme, no backslash tricks. */
export function isInAppPath(path: unknown): path is string {
  return typeof path === 'string' && path.startsWith('/') && !path.startsWith('//') && !path.includes('\\') && !/[\u0000-\u001f]/.test(path);
}
