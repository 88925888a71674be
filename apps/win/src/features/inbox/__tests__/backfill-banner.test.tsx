import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSettingsStore } from '../../../stores/settings-store';
import { BACKFILL_RECHECK_MS, BackfillBanner } from '../components/banners';

// The desktop shell as the banner meets it: the sync's events, and the native state answered on request.
const shell = vi.hoisted(() => ({
  handlers: new Map<string, (payload: unknown) => void>(),
  answers: [] as Array<{ resolve(v: unknown): void }>,
}));
vi.mock('../../../lib/bridge', async (actual) => ({
  ...(await actual<typeof import('../../../lib/bridge')>()),
  isDesktopShell: () => true,
  listenNative: async (event: string, handler: (payload: unknown) => void) => {
    shell.handlers.set(event, handler);
    return () => shell.handlers.delete(event);
  },
}));
vi.mock('../../../lib/native-commands', () => ({
  native: { getBackfillStatus: () => new Promise((resolve) => shell.answers.push({ resolve })) },
}));

const backfilling = (fetched: number) => [{ email: 'a@gmail.test', provider: 'gmail', phase: 'backfilling', fetched, estimatedTotal: null }];
const done = [{ email: 'a@gmail.test', provider: 'gmail', phase: 'incremental', fetched: null, estimatedTotal: null }];
const answer = async (status: unknown) => act(async () => shell.answers.shift()!.resolve(status));
const event = (name: string, payload: unknown) => act(() => shell.handlers.get(name)!(payload));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const bannerText = () => screen.queryByRole('status')?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers();
  shell.handlers.clear();
  shell.answers.length = 0;
  useSettingsStore.setState({ backfillProgress: null });
});
afterEach(() => vi.useRealTimers());

describe('backfill banner', () => {
  it('a sync that ended without this view seeing its last event does not leave "Syncing mailbox..." up', async () => {
    render(<BackfillBanner />);
    await answer(backfilling(0));
    expect(bannerText()).toBe('Syncing mailbox... 0 messages');
    await wait(BACKFILL_RECHECK_MS);
    await answer(done);
    expect(bannerText()).toBeNull();
  });

  it('a state read before the sync finished, answered after its end, does not bring the banner back', async () => {
    render(<BackfillBanner />);
    await event('sync:backfill-complete', { total_synced: 50 });
    expect(bannerText()).toBe('Sync complete — 50 messages');
    await wait(3_000);
    expect(bannerText()).toBeNull();
    await answer(backfilling(0));
    expect(bannerText()).toBeNull();
  });

  it('follows the progress events, keeps asking only while they stay away, and hides after the end', async () => {
    render(<BackfillBanner />);
    await answer(done);
    expect(bannerText()).toBeNull();
    act(() => useSettingsStore.getState().setBackfillProgress({ provider: 'gmail', email: 'a@gmail.test', fetched: 100, estimatedTotal: 400 }));
    expect(bannerText()).toBe('Syncing mailbox... 100 of ~400 messages (25%)');
    await wait(BACKFILL_RECHECK_MS - 1);
    // The next poll's progress comes back, so the state is asked for later, and that answer is older news.
    act(() => useSettingsStore.getState().setBackfillProgress({ provider: 'gmail', email: 'a@gmail.test', fetched: 200, estimatedTotal: 400 }));
    expect(shell.answers).toHaveLength(0);
    await wait(BACKFILL_RECHECK_MS);
    expect(shell.answers).toHaveLength(1);
    await answer(backfilling(200));
    expect(bannerText()).toBe('Syncing mailbox... 200 of ~400 messages (50%)');
    await event('sync:backfill-complete', { total_synced: 400 });
    expect(bannerText()).toBe('Sync complete — 400 messages');
    await wait(3_000);
    expect(bannerText()).toBeNull();
    await wait(BACKFILL_RECHECK_MS * 2);
    expect(shell.answers).toHaveLength(0);
  });
});
