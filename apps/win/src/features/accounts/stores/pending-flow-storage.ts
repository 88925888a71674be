/**
 * Values that must survive a redirect to a provider and back: kept in session storage, with a copy in
 * local storage (key prefixed "_oauth_") for a browser that starts the return in a fresh tab. Reading
 * prefers session storage and moves a local copy back there. Storage failures are ignored.
 */
export const PENDING_OAUTH_KEY = 'dorv_pending_oauth';
export const OAUTH_RETURN_URL_KEY = 'dorv_oauth_return_url';
export const PENDING_SSO_KEY = 'dorv_pending_sso';
export const SSO_RETURN_URL_KEY = 'dorv_sso_return_url';

const fallbackKey = (key: string) => `_oauth_${key}`;

export function writePending(key: string, value: string): void {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // ignored
  }
  try {
    localStorage.setItem(fallbackKey(key), value);
  } catch {
    // ignored
  }
}

export function readPending(key: string): string | null {
  try {
    const value = sessionStorage.getItem(key);
    if (value !== null) return value;
  } catch {
    // falls through to the copy
  }
  try {
    const copy = localStorage.getItem(fallbackKey(key));
    if (copy === null) return null;
    try {
      sessionStorage.setItem(key, copy);
    } catch {
      // ignored
    }
    localStorage.removeItem(fallbackKey(key));
    return copy;
  } catch {
    return null;
  }
}

export function removePending(key: string): void {
  try {
    sessionStorage.removeItem(key);
  } catch {
    // ignored
  }
  try {
    localStorage.removeItem(fallbackKey(key));
  } catch {
    // ignored
  }
}
