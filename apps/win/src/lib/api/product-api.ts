import { config } from '../config';
import { err, ok, type Result } from '../result';

/**
 * The services the page calls on the product's API server, in one list. Paths are relative to the configured
 * server address; `{name}` segments are filled from the call's parameters (each percent-encoded).
 */
export const PRODUCT_API = {
  oauthToken: { method: 'POST', path: '/oauth/{provider}/token' },
  oauthRefresh: { method: 'POST', path: '/oauth/{provider}/refresh' },
  oauthRevoke: { method: 'POST', path: '/oauth/{provider}/revoke' },
  pkceStore: { method: 'POST', path: '/oauth/pkce/store' },
  pkceRetrieve: { method: 'POST', path: '/oauth/pkce/retrieve' },
  ssoSession: { method: 'GET', path: '/auth/sso/session' },
  ssoLogout: { method: 'POST', path: '/auth/sso/logout' },
  ssoGoogleCallback: { method: 'POST', path: '/auth/sso/google/callback' },
  analyticsEvent: { method: 'POST', path: '/analytics/event' },
  deviceToken: { method: 'POST', path: '/auth/device-token' },
  getProfile: { method: 'GET', path: '/sync/profile' },
  putProfile: { method: 'PUT', path: '/sync/profile' },
  deleteProfile: { method: 'DELETE', path: '/sync/profile' },
  getContacts: { method: 'GET', path: '/sync/contacts' },
  putContacts: { method: 'PUT', path: '/sync/contacts' },
  deleteContacts: { method: 'DELETE', path: '/sync/contacts' },
  getLabels: { method: 'GET', path: '/sync/labels' },
  putLabels: { method: 'PUT', path: '/sync/labels' },
  recoveryCheck: { method: 'GET', path: '/recovery/check/{digest}' },
  invite: { method: 'POST', path: '/invite' },
  yahooMessages: { method: 'GET', path: '/yahoo/messages' },
  yahooMessage: { method: 'GET', path: '/yahoo/messages/{id}' },
  yahooSend: { method: 'POST', path: '/yahoo/send' },
  yahooShares: { method: 'GET', path: '/yahoo/shares' },
  yahooSearch: { method: 'GET', path: '/yahoo/search' },
  yahooTrash: { method: 'POST', path: '/yahoo/trash' },
  yahooHealth: { method: 'GET', path: '/yahoo/health' },
  artImage: { method: 'GET', path: '/art/{id}.jpg' },
  lumoChat: { method: 'POST', path: '/lumo/chat' },
  lumoRealtimeSession: { method: 'POST', path: '/lumo/realtime/session' },
  desktopVersion: { method: 'GET', path: '/desktop/version' },
  desktopInstaller: { method: 'GET', path: '/desktop/releases/latest/windows' },
} as const satisfies Record<string, { method: 'GET' | 'POST' | 'PUT' | 'DELETE'; path: string }>;

export type ProductService = keyof typeof PRODUCT_API;

export const REQUEST_TIMEOUT_MS = 30_000;

/** The full address of a service; a missing parameter is an error, never an empty path segment. */
export function productApiUrl(service: ProductService, params: Record<string, string> = {}, base = config.serverUrl): Result<string> {
  let missing = '';
  const path = PRODUCT_API[service].path.replace(/\{(\w+)\}/g, (_m, name: string) => {
    const value = params[name];
    if (value === undefined || value === '') missing = name;
    return encodeURIComponent(value ?? '');
  });
  if (missing) return err('INVALID_REQUEST', `Missing ${missing} for ${service}`);
  return ok(`${base.replace(/\/+$/, '')}${path}`);
}

export type ApiResponse = { status: number; body: unknown };

/**
 * One JSON request to the product's API server with a time-out. A network failure or time-out is
 * `NETWORK_ERROR`; any HTTP status comes back as a value for the caller to judge.
 */
export async function productApiRequest(
  service: ProductService,
  options: { params?: Record<string, string>; body?: unknown; headers?: Record<string, string>; credentials?: RequestCredentials; signal?: AbortSignal } = {},
  base: string = config.serverUrl,
): Promise<Result<ApiResponse>> {
  const url = productApiUrl(service, options.params, base);
  if (!url.ok) return url;
  const { method } = PRODUCT_API[service];
  const timeout = AbortSignal.timeout(REQUEST_TIMEOUT_MS);
  const signal = options.signal ? AbortSignal.any([options.signal, timeout]) : timeout;
  try {
    const response = await fetch(url.value, {
      method,
      headers: { ...(options.body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...options.headers },
      body: options.body !== undefined ? JSON.stringify(options.body) : null,
      credentials: options.credentials ?? 'omit',
      signal,
    });
    const text = await response.text();
    let body: unknown = text;
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      // Not JSON: the caller gets the text.
    }
    return ok({ status: response.status, body });
  } catch {
    return err('NETWORK_ERROR', `${method} ${PRODUCT_API[service].path} failed`);
  }
}
