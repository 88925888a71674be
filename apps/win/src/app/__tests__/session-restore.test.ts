import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { saveSession } from '../../lib/storage/session-database';
import { useAccountsStore } from '../../stores/accounts-store';
import { restoreSession, waitForNativeAccounts, type NativeAccountsDeps } from '../session-restore';

type Handler = (payload: unknown) => void;

function fakeNative(answers: Array<Array<{ provider: string; email: string }>>) {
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
  };
  return { deps, emit: (e: string, p: unknown) => handlers.get(e)?.(p), calls: () => calls, unsubscribed: () => unsubscribed };
}

const ANN = { provider: 'outlook', email: 'ann@x.io' };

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
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await ws).toEqual([]);
  });
});

describe('session restore', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    useAccountsStore.setState({ accounts: [], isRestored: false, primaryEmail: null });
  });

  it('restores stored sessions without asking the native side', async () => {
    await saveSession({ provider: 'gmail', email: 'b@x.io', refreshToken: 'rt', storedAt: Date.now() });
    const f = fakeNative([[ANN]]);
    await restoreSession(f.deps, true);
    const s = useAccountsStore.getState();
    expect([s.isRestored, s.primaryEmail, s.accounts]).toEqual([true, 'b@x.io', [{ provider: 'gmail', email: 'b@x.io', accessToken: '', refreshToken: 'rt', expiresAt: 0 }]]);
    expect(f.calls()).toBe(0);
  });

  it('in a browser with nothing stored, finishes with no accounts', async () => {
    await restoreSession(fakeNative([[ANN]]).deps, false);
    expect([useAccountsStore.getState().isRestored, useAccountsStore.getState().accounts]).toEqual([true, []]);
  });
});
