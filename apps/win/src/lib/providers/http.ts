import type { AppError, Result } from '../result';
import type { MailProvider } from './types';

/** Reads answer within 30 s, sends within 120 s; a request past its time counts as a network failure. */
export const READ_TIMEOUT_MS = 30_000;
export const SEND_TIMEOUT_MS = 120_000;

const ERROR_PREFIX: Record<MailProvider, string> = {
  gmail: 'Gmail API error',
  outlook: 'Graph API error',
  yahoo: 'Yahoo proxy error',
};

export const providerError = (provider: MailProvider, code: string, message: string, retryable: boolean): AppError => ({
  code,
  message,
  provider,
  retryable,
});

/** One place where an answer's status becomes an error: 401 auth, 429 rate limit, 5xx retryable. */
export function statusError(provider: MailProvider, status: number): AppError {
  if (status === 401) return providerError(provider, 'AUTH_ERROR', 'Unauthorized', false);
  if (status === 429) return providerError(provider, 'RATE_LIMITED', 'Rate limited', true);
  return providerError(provider, 'PROVIDER_ERROR', `${ERROR_PREFIX[provider]}: ${status}`, status >= 500);
}

export type RequestSpec = {
  method?: 'GET' | 'POST' | 'PATCH' | 'DELETE';
  url: string;
  token: string;
  body?: unknown;
  headers?: Record<string, string>;
  timeoutMs?: number;
};

export type Answer = { status: number; json: unknown };

/** Header values built from outside text never carry a line break. */
export const safeHeaderValue = (value: string): string => value.replace(/[\r\n]+/g, ' ');

/**
 * One bearer request with a time-out. Success gives the status and the parsed JSON body (null when the
 * body is empty or not JSON); every failure is a provider error, never a thrown one.
 */
export async function providerRequest(provider: MailProvider, spec: RequestSpec): Promise<Result<Answer>> {
  const headers: Record<string, string> = { Authorization: `Bearer ${safeHeaderValue(spec.token)}` };
  for (const [name, value] of Object.entries(spec.headers ?? {})) headers[name] = safeHeaderValue(value);
  if (spec.body !== undefined) headers['Content-Type'] = 'application/json';
  const timeout = spec.timeoutMs ?? READ_TIMEOUT_MS;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeout);
  try {
    const response = await fetch(spec.url, {
      method: spec.method ?? 'GET',
      headers,
      body: spec.body === undefined ? null : JSON.stringify(spec.body),
      signal: controller.signal,
    });
    if (!response.ok) {
      // Drain the body so the connection can be reused.
      await response.text().catch(() => '');
      return { ok: false, error: statusError(provider, response.status) };
    }
    const text = await response.text();
    let json: unknown = null;
    if (text !== '') {
      try {
        json = JSON.parse(text);
      } catch {
        json = null;
      }
    }
    return { ok: true, value: { status: response.status, json } };
  } catch (e) {
    const message = timedOut ? `Request timed out after ${timeout} ms` : e instanceof Error && e.message ? e.message : 'Network error';
    return { ok: false, error: providerError(provider, 'NETWORK_ERROR', message, true) };
  } finally {
    clearTimeout(timer);
  }
}

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
export const str = (v: unknown): string => (typeof v === 'string' ? v : '');
export const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Runs `work` over `items` with at most `limit` running at once; results keep the items' order. */
export async function mapBounded<T, R>(items: readonly T[], limit: number, work: (item: T) => Promise<R>): Promise<R[]> {
  const out = new Array<R>(items.length);
  let next = 0;
  const runner = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]!);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, runner));
  return out;
}

/** Metadata and share fetches run this many at once. */
export const FETCH_CONCURRENCY = 6;
