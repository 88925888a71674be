import { afterEach, describe, expect, it, vi } from 'vitest';
import { GmailClient } from '../gmail-client';
import { GraphClient } from '../graph-client';
import { READ_TIMEOUT_MS, SEND_TIMEOUT_MS } from '../http';
import { retryDelay, withRetry, DEFAULT_RETRY } from '../retry';
import { YahooProxyClient } from '../yahoo-client';

const account = { email: 'ann@x.io', accessToken: 'tok' };

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const answer = (status: number) => vi.spyOn(globalThis, 'fetch').mockImplementation(async () => new Response(status === 204 ? null : '{}', { status }));

describe('status mapping', () => {
  it.each([
    [401, 'AUTH_ERROR', 'Unauthorized', false],
    [429, 'RATE_LIMITED', 'Rate limited', true],
    [404, 'PROVIDER_ERROR', '{p}: 404', false],
    [400, 'PROVIDER_ERROR', '{p}: 400', false],
    [500, 'PROVIDER_ERROR', '{p}: 500', true],
    [503, 'PROVIDER_ERROR', '{p}: 503', true],
  ])('%i becomes %s', async (status, code, message, retryable) => {
    for (const [client, prefix, provider] of [
      [new GmailClient('http://127.0.0.1:9'), 'Gmail API error', 'gmail'],
      [new GraphClient('http://127.0.0.1:9'), 'Graph API error', 'outlook'],
      [new YahooProxyClient('http://127.0.0.1:9'), 'Yahoo proxy error', 'yahoo'],
    ] as const) {
      answer(status);
      expect(await client.trashMessage(account, 'id')).toEqual({ ok: false, error: { code, message: message.replace('{p}', prefix), provider, retryable } });
      vi.restoreAllMocks();
    }
  });

  it('ids are encoded and header values lose their line breaks', async () => {
    const spy = vi.spyOn(globalThis, 'fetch').mockImplementation(async () => new Response('{}', { status: 200 }));
    await new GmailClient('http://h').trashMessage({ email: 'a', accessToken: 'tok\r\nX-Evil: 1' }, '../a b?c');
    const [url, init] = spy.mock.calls[0]!;
    expect(String(url)).toBe('http://h/gmail/v1/users/me/messages/..%2Fa%20b%3Fc/trash');
    expect((init!.headers as Record<string, string>).Authorization).toBe('Bearer tok X-Evil: 1');
  });
});

/** A fetch that never answers but gives up when its signal aborts, as a hung connection would. */
const hang = () =>
  vi.spyOn(globalThis, 'fetch').mockImplementation(
    (_input, init) =>
      new Promise((_resolve, reject) => {
        init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      }),
  );

describe('time-outs and retries (fake timers)', () => {
  it('a hung read ends after 30 s and a hung send after 120 s as retryable network errors', async () => {
    vi.useFakeTimers();
    hang();
    const gmail = new GmailClient('http://h');
    let read: unknown = null;
    void gmail.checkHealth(account).then((r) => (read = r));
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS - 1);
    expect(read).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(read).toEqual({ ok: false, error: { code: 'NETWORK_ERROR', message: `Request timed out after ${READ_TIMEOUT_MS} ms`, provider: 'gmail', retryable: true } });
    let sent: unknown = null;
    void gmail.sendEmail(account, { to: ['b@x.io'], subject: 's', body: 'b', contentType: 'text/plain' }).then((r) => (sent = r));
    await vi.advanceTimersByTimeAsync(READ_TIMEOUT_MS);
    expect(sent).toBeNull();
    await vi.advanceTimersByTimeAsync(SEND_TIMEOUT_MS - READ_TIMEOUT_MS);
    expect(sent).toMatchObject({ ok: false, error: { code: 'NETWORK_ERROR', retryable: true } });
  });

  it('a 503 is tried four times in all with growing waits; a 404 once', async () => {
    vi.useFakeTimers();
    const spy = answer(503);
    const gmail = new GmailClient('http://h');
    let result: unknown = null;
    void withRetry(() => gmail.checkHealth(account)).then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);
    expect(spy).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_250);
    expect(spy).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(2_250);
    expect(spy).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(4_250);
    expect(spy).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(spy).toHaveBeenCalledTimes(4);
    expect(result).toMatchObject({ ok: false, error: { message: 'Gmail API error: 503' } });
    spy.mockRestore();
    const once = answer(404);
    await withRetry(() => gmail.checkHealth(account));
    expect(once).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0, 0, 1_000],
    [0, 0.99, 1_247.5],
    [1, 0, 2_000],
    [2, 0.5, 4_125],
    [10, 0, 30_000],
  ])('wait after attempt %i with jitter %f is %f ms', (attempt, r, ms) => {
    expect(retryDelay(attempt, DEFAULT_RETRY, r)).toBeCloseTo(ms);
  });
});
