import { err, ok, type Result } from '../../../lib/result';
import { checkEndpoint } from './endpoint';

/**
 * Codes of a request that produced no response: REQUEST_FAILED (network failure, refused redirect, time-out),
 * which each operation replaces by its own failure text, and ABORTED (the caller's own abort), which views
 * treat as silence. LOCALHOST_ONLY comes from the endpoint check.
 */
export const REQUEST_FAILED = 'REQUEST_FAILED';
export const ABORTED = 'ABORTED';

export type LocalRequestOptions = {
  method?: 'GET' | 'POST';
  /** Sent as JSON with `Content-Type: application/json`. */
  body?: unknown;
  /** Time allowed until the response headers arrive (or for the whole exchange, see `timeoutCoversBody`). */
  timeoutMs: number;
  /** True for the model pull: its time limit covers the whole download, not only the headers. */
  timeoutCoversBody?: boolean;
  /** The caller's abort (a cleared answer, an unmounted view). */
  signal?: AbortSignal;
};

export type LocalResponse = {
  response: Response;
  /** Stops the request and its body; safe to call more than once. */
  abort(): void;
  /** Ends the time limit's timer once the caller is done with a body whose reading the limit covers. */
  done(): void;
};

/**
 * The one way the page talks to a local model server. Every call:
 * - refuses an endpoint that is not this machine's loopback (LOCALHOST_ONLY), before any request is made;
 * - refuses redirects, so a local process answering 307 cannot make the page resend mail text to another host;
 * - sends no credentials and no referrer;
 * - is bounded by its time limit and can be aborted by its caller at any point, body reading included.
 */
export async function localRequest(
  endpoint: string,
  path: string,
  options: LocalRequestOptions,
): Promise<Result<LocalResponse>> {
  const checked = checkEndpoint(endpoint);
  if (!checked.ok) return checked;
  const url = `${checked.value.origin}${path}`;

  const controller = new AbortController();
  const onCallerAbort = () => controller.abort();
  if (options.signal?.aborted) return err(ABORTED, 'Request aborted');
  options.signal?.addEventListener('abort', onCallerAbort, { once: true });
  const timer = setTimeout(() => controller.abort(), options.timeoutMs);
  const release = () => {
    clearTimeout(timer);
    options.signal?.removeEventListener('abort', onCallerAbort);
  };

  try {
    const response = await fetch(url, {
      method: options.method ?? 'GET',
      headers: options.body !== undefined ? { 'Content-Type': 'application/json' } : undefined,
      body: options.body !== undefined ? JSON.stringify(options.body) : undefined,
      redirect: 'error',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      cache: 'no-store',
      signal: controller.signal,
    });
    if (!options.timeoutCoversBody) clearTimeout(timer);
    return ok({
      response,
      abort: () => {
        controller.abort();
        release();
      },
      done: release,
    });
  } catch {
    release();
    return options.signal?.aborted ? err(ABORTED, 'Request aborted') : err(REQUEST_FAILED, 'Request failed');
  }
}

/**
 * A failure of `localRequest` as the operation reports it: the endpoint check and the caller's abort pass
 * through unchanged, every other failure becomes the operation's own text under its own code.
 */
export function requestFailure<T>(error: { code: string; message: string }, code: string, message: string): Result<T> {
  if (error.code === 'LOCALHOST_ONLY' || error.code === ABORTED) return err(error.code, error.message);
  return err(code, message);
}
