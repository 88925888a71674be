import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Result } from '../../../lib/result';
import type { ConnectedAccount } from '../oauth/connected-account';
import { MAX_TIMER_DELAY_MS, TokenManager, type RefreshFn } from '../oauth/token-manager';

const T0 = 1_700_000_000_000;
const account = (over: Partial<ConnectedAccount> = {}): ConnectedAccount => ({
  provider: 'gmail',
  email: 'ann@x.io',
  accessToken: 'at',
  refreshToken: 'rt',
  expiresAt: 0,
  ...over,
});

/** A refresh function that records calls and answers from a script (default: one hour more). */
function scriptedRefresh(script: Array<'ok' | 'fail' | 'revoked' | { expiresIn: number }> = []) {
  const calls: number[] = [];
  const fn: RefreshFn = async (record) => {
    calls.push(Date.now());
    const step = script.shift() ?? 'ok';
    if (step === 'fail') return { ok: false, error: { code: 'AUTH_ERROR', message: 'boom', provider: record.provider, retryable: true } };
    if (step === 'revoked') return { ok: false, error: { code: 'TOKEN_REVOKED', message: 'gone', provider: record.provider, retryable: false } };
    const seconds = typeof step === 'object' ? step.expiresIn : 3_600;
    return { ok: true, value: { ...record, accessToken: `at${calls.length}`, expiresAt: Date.now() + seconds * 1_000 } };
  };
  return { fn, calls };
}

function manager(refresh: RefreshFn, extra: { onRefreshError?: (r: ConnectedAccount, e: unknown) => void } = {}) {
  const updates: ConnectedAccount[] = [];
  const m = new TokenManager('https://api.test', (r) => updates.push(r), { customRefreshFn: refresh, disableAutoRefresh: true, ...extra });
  return { m, updates };
}

describe('TokenManager', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  it('refreshes a record of expiry 0 at once, then 5 minutes before the new expiry', async () => {
    const r = scriptedRefresh();
    const { m, updates } = manager(r.fn);
    m.setTokens(account());
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls).toEqual([T0]);
    expect(updates.map((u) => u.accessToken)).toEqual(['at1']);
    await vi.advanceTimersByTimeAsync(55 * 60_000 - 1);
    expect(r.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls).toHaveLength(2);
    m.dispose();
  });

  it('a record expiring in 10 minutes gets a 5-minute timer', async () => {
    const r = scriptedRefresh();
    const { m } = manager(r.fn);
    m.setTokens(account({ expiresAt: T0 + 10 * 60_000 }));
    await vi.advanceTimersByTimeAsync(5 * 60_000 - 1);
    expect(r.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.calls).toHaveLength(1);
    m.dispose();
  });

  it('a lifetime shorter than the margin never loops: the next refresh waits at least 30 s', async () => {
    const r = scriptedRefresh([{ expiresIn: 60 }, { expiresIn: 60 }, { expiresIn: 60 }]);
    const { m } = manager(r.fn);
    m.setTokens(account());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.calls).toEqual([T0, T0 + 30_000, T0 + 60_000]);
    m.dispose();
  });

  it('clamps a far expiry to the longest timer instead of firing at once', async () => {
    const r = scriptedRefresh();
    const { m } = manager(r.fn);
    m.setTokens(account({ expiresAt: T0 + 100 * 24 * 3_600_000 }));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(r.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(MAX_TIMER_DELAY_MS - 60_000);
    expect(r.calls).toHaveLength(1);
    m.dispose();
  });

  it('backs off after three failures: 10 s, then 20 s, without a request in between', async () => {
    const r = scriptedRefresh(['fail', 'fail', 'fail', 'fail', 'ok']);
    const errors: unknown[] = [];
    const { m } = manager(r.fn, { onRefreshError: (_r, e) => errors.push(e) });
    m.setTokens(account({ expiresAt: T0 + 60_000 }));
    await vi.advanceTimersByTimeAsync(0);
    await m.ensureFresh('gmail', 'ann@x.io');
    await m.ensureFresh('gmail', 'ann@x.io');
    expect(r.calls).toHaveLength(3);
    const refused = await m.ensureFresh('gmail', 'ann@x.io');
    expect(refused).toEqual({
      ok: false,
      error: { code: 'RATE_LIMITED', message: 'Token refresh backed off for gmail:ann@x.io (3 failures)', provider: 'gmail', retryable: true },
    });
    expect(r.calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(10_000);
    expect((await m.ensureFresh('gmail', 'ann@x.io')).ok).toBe(false); // 4th attempt runs and fails
    await vi.advanceTimersByTimeAsync(19_999);
    expect(await m.ensureFresh('gmail', 'ann@x.io')).toMatchObject({ ok: false, error: { code: 'RATE_LIMITED' } });
    await vi.advanceTimersByTimeAsync(1);
    expect((await m.ensureFresh('gmail', 'ann@x.io')).ok).toBe(true);
    expect(r.calls).toHaveLength(5);
    expect(errors).toHaveLength(4);
    m.dispose();
  });

  it('concurrent ensureFresh calls share one refresh', async () => {
    let release: (v: Result<ConnectedAccount>) => void = () => undefined;
    let calls = 0;
    const { m } = manager(() => {
      calls++;
      return new Promise((resolve) => (release = resolve));
    });
    m.setTokens(account({ expiresAt: T0 + 60_000 }));
    const a = m.ensureFresh('gmail', 'ann@x.io');
    const b = m.ensureFresh('gmail', 'ann@x.io');
    release({ ok: true, value: account({ accessToken: 'shared', expiresAt: T0 + 3_600_000 }) });
    expect((await a).ok && (await b).ok).toBe(true);
    expect(calls).toBe(1);
    expect(m.getTokens('gmail', 'ann@x.io')?.accessToken).toBe('shared');
    m.dispose();
  });

  it('a removed account has no timer left and a refresh under way does not bring it back', async () => {
    const r = scriptedRefresh();
    const { m, updates } = manager(r.fn);
    m.setTokens(account({ email: 'bob@x.io', expiresAt: T0 + 10 * 60_000 }));
    m.removeTokens('gmail', 'bob@x.io');
    await vi.advanceTimersByTimeAsync(60 * 60_000);
    expect(r.calls).toHaveLength(0);

    m.setTokens(account());
    m.removeTokens('gmail', 'ann@x.io');
    await vi.advanceTimersByTimeAsync(0);
    expect(m.getAllTokens()).toEqual([]);
    expect(updates).toEqual([]);
  });

  it('answers a missing account, and returns a fresh record without a request', async () => {
    const r = scriptedRefresh();
    const { m } = manager(r.fn);
    expect(await m.ensureFresh('outlook', 'nobody@x.io')).toEqual({
      ok: false,
      error: { code: 'AUTH_ERROR', message: 'No tokens for outlook:nobody@x.io', provider: 'outlook', retryable: false },
    });
    m.setTokens(account({ expiresAt: T0 + 3_600_000 }));
    expect((await m.ensureFresh('gmail', 'ann@x.io')).ok).toBe(true);
    expect(r.calls).toHaveLength(0);
    expect(m.getExpiredTokens()).toEqual([]);
    m.dispose();
  });

  it('without a custom refresh, turning automatic refresh off sets no timers', async () => {
    const fetchFn = vi.fn(async () => new Response('{"access_token":"x"}'));
    const m = new TokenManager('https://api.test', () => undefined, { fetchFn: fetchFn as unknown as typeof fetch, disableAutoRefresh: true });
    m.setTokens(account());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetchFn).not.toHaveBeenCalled();
  });
});
