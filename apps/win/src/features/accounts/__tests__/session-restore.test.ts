// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saveSession } from '../../../lib/storage/session-database';
import type { RefreshedToken } from '../../../lib/native-commands';
import { useAccountsStore } from '../stores/accounts-store';
import { waitForNativeAccounts, type NativeAccountsDeps } from '../session/native-accounts';
import { restoreSession } from '../session/session-restore';

type Handler = (payload: unknown) => void;
type Listed = Array<{ provider: 'gmail' | 'outlook' | 'yahoo'; email: string }>;

function fakeNative(answers: Listed[], refresh: NativeAccountsDeps['refresh'] = () => Promise.reject('no refresh')) {
  const handlers = new Map<string, Handler>();
  let calls = 0;
  let unsubscribed = 0;
  const deps: NativeAccountsDeps = {
    getConnected: async () => answers[Math.min(calls++, answers.length - 1)] ?? [],
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => {
        unsubscribed++;
      };
    },
    refresh,
  };
  return { deps, emit: (e: string, p: unknown) => handlers.get(e)?.(p), calls: () => calls, unsubscribed: () => unsubscribed };
}

const ANN = { provider: 'outlook', email: 'ann@x.io' } as const;
const BOB = { provider: 'gmail', email: 'bob@x.io' } as const;

describe('waiting for native accounts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('answers at once with a non-empty first list', async () => {
    const f = fakeNative([[ANN]]);
    expect(await waitForNativeAccounts(f.deps)).toEqual([ANN]);
    expect(f.calls()).toBe(1);
  });

  it('polls every 500 ms and stops listening once a list arrives', async () => {
    const f = fakeNative([[], [], [ANN]]);
    const wait = waitForNativeAccounts(f.deps);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(await wait).toEqual([ANN]);
    expect(f.unsubscribed()).toBe(1);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(f.calls()).toBe(3);
  });

  it('ends empty on accounts:ready 0, asks again on another count, and gives up after 5 s', async () => {
    const zero = fakeNative([[]]);
    const w0 = waitForNativeAccounts(zero.deps);
    await vi.advanceTimersByTimeAsync(0);
    zero.emit('accounts:ready', 0);
    expect(await w0).toEqual([]);

    const two = fakeNative([[], [ANN]]);
    const w2 = waitForNativeAccounts(two.deps);
    await vi.advanceTimersByTimeAsync(0);
    two.emit('accounts:ready', 2);
    expect(await w2).toEqual([ANN]);

    const silent = fakeNative([[]]);
    const ws = waitForNativeAccounts(silent.deps);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(silent.calls()).toBeGreaterThanOrEqual(9);
    await vi.advanceTimersByTimeAsync(1);
    expect(await ws).toEqual([]);
  });

  it('a failing native call counts as an empty list; a late subscription is ended at once', async () => {
    let unsubscribed = 0;
    let answer = 0;
    const deps: NativeAccountsDeps = {
      getConnected: () => (answer++ === 0 ? Promise.reject('locked') : Promise.resolve([ANN])),
      listen: () => new Promise((resolve) => setTimeout(() => resolve(() => void unsubscribed++), 2_000)),
      refresh: () => Promise.reject('unused'),
    };
    const wait = waitForNativeAccounts(deps);
    await vi.advanceTimersByTimeAsync(500);
    expect(await wait).toEqual([ANN]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(unsubscribed).toBe(1);
  });
});

describe('session restore', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    sessionStorage.clear();
    useAccountsStore.setState({ connectedAccounts: [], sessionRestored: false, primaryEmail: null, knownProviders: [] });
  });

  it('desktop: takes the native accounts in their order, refreshes each natively, never reads the session database', async () => {
    await saveSession({ provider: 'gmail', email: 'stale@x.io', refreshToken: 'rt', storedAt: Date.now() });
    const fresh = (email: string): RefreshedToken => ({ provider: 'outlook', email, expiresAt: 99, isValid: true, accessToken: `at-${email}`, refreshToken: '' });
    // Answers come back in the opposite order: the accounts must not be reordered by them.
    const f = fakeNative([[ANN, BOB]], async (_p, email) => {
      if (email === ANN.email) await new Promise((r) => setTimeout(r, 20));
      return fresh(email);
    });
    await restoreSession(f.deps, true);
    const s = useAccountsStore.getState();
    expect(s.sessionRestored).toBe(true);
    expect(s.primaryEmail).toBe('ann@x.io');
    expect(s.connectedAccounts.map((a) => [a.provider, a.email, a.accessToken, a.expiresAt])).toEqual([
      ['outlook', 'ann@x.io', 'at-ann@x.io', 99],
      ['gmail', 'bob@x.io', 'at-bob@x.io', 99],
    ]);
    expect(s.connectedAccounts.every((a) => a.refreshToken === '')).toBe(true);
  });

  it('desktop: a failed native refresh keeps the listed account with empty tokens', async () => {
    await restoreSession(fakeNative([[ANN]]).deps, true);
    expect(useAccountsStore.getState().connectedAccounts).toEqual([{ provider: 'outlook', email: 'ann@x.io', accessToken: '', refreshToken: '', expiresAt: 0 }]);
  });

  it('browser: restores stored sessions with their refresh tokens', async () => {
    await saveSession({ provider: 'gmail', email: 'b@x.io', refreshToken: 'rt', storedAt: Date.now() });
    const f = fakeNative([[ANN]]);
    await restoreSession(f.deps, false);
    const s = useAccountsStore.getState();
    expect([s.sessionRestored, s.primaryEmail, s.connectedAccounts]).toEqual([true, 'b@x.io', [{ provider: 'gmail', email: 'b@x.io', accessToken: '', refreshToken: 'rt', expiresAt: 0 }]]);
    expect(f.calls()).toBe(0);
  });

  it('browser: with nothing stored, finishes with no accounts', async () => {
    await restoreSession(fakeNative([[ANN]]).deps, false);
    expect([useAccountsStore.getState().sessionRestored, useAccountsStore.getState().connectedAccounts]).toEqual([true, []]);
  });
});
