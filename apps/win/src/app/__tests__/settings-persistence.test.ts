import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { storeAllNow } from '../../lib/before-quit';
import { blobDatabase } from '../../lib/storage/blob-databases';
import { SETTINGS_DEFAULTS, useSettingsStore } from '../../stores/settings-store';
import { startSettingsPersistence, type SettingsRecord } from '../settings-persistence';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  useSettingsStore.setState({ ...SETTINGS_DEFAULTS });
});

/** Starts the persistence and waits for its restore: only changes made after it are stored. */
async function restored(db: ReturnType<typeof blobDatabase<Partial<SettingsRecord>>>, sendCap: (cap: number) => void) {
  let restore: Promise<unknown> = Promise.resolve();
  const stop = startSettingsPersistence({ ...db, load: () => (restore = db.load()) } as never, sendCap);
  await restore;
  return stop;
}

describe('settings persistence', () => {
  it('applies a stored record field by field, empties the answered senders, and sends a stored cap', async () => {
    const db = blobDatabase<Partial<SettingsRecord>>('settings');
    await db.save({
      theme: 'dark', themeSource: 'manual', signature: '', undoSendDelayMs: 0, sidebarCollapsed: true, storage_cap_mb: 2048, displayName: 'Ann Lee',
      vacationResponder: { enabled: true, subject: 'Away', body: 'b', startDate: '', endDate: '', respondedTo: ['x@y.z'] } as SettingsRecord['vacationResponder'],
    });
    const sent: number[] = [];
    const stop = startSettingsPersistence(db as never, (cap) => sent.push(cap));
    await vi.waitFor(() => expect(useSettingsStore.getState().theme).toBe('dark'));
    const s = useSettingsStore.getState();
    expect([s.themeSource, s.signature, s.undoSendDelayMs, s.sidebarCollapsed, s.storageCapMb, s.displayName]).toEqual(['manual', '', 0, true, 2048, 'Ann Lee']);
    expect(s.vacationResponder).toMatchObject({ enabled: true, subject: 'Away', respondedTo: [] });
    expect(sent).toEqual([2048]);
    stop();
  });

  it('ignores a stored cap of 0 and writes changes once after a quiet second, pushing a changed cap', async () => {
    const db = blobDatabase<Partial<SettingsRecord>>('settings');
    await db.save({ storage_cap_mb: 0 });
    const sent: number[] = [];
    const stop = await restored(db, (cap) => sent.push(cap));
    expect([useSettingsStore.getState().storageCapMb, sent]).toEqual([10_240, []]);
    useSettingsStore.getState().setSignature('— A');
    useSettingsStore.getState().setDisplayName('Ann Lee');
    useSettingsStore.getState().setStorageCapMb(500);
    await vi.waitFor(async () => expect((await db.load()).ok && (await db.load() as { value: SettingsRecord }).value.signature).toBe('— A'), { timeout: 3_000 });
    const stored = (await db.load()) as { ok: true; value: SettingsRecord & { vacationResponder: object } };
    expect([stored.value.storage_cap_mb, stored.value.displayName]).toEqual([500, 'Ann Lee']);
    expect(stored.value.vacationResponder).not.toHaveProperty('respondedTo');
    expect(sent).toEqual([500]);
    stop();
  });

  it('stores a change made just before the program quits when the shell asks, without waiting for the quiet second', async () => {
    const db = blobDatabase<Partial<SettingsRecord>>('settings');
    const stop = await restored(db, () => undefined);
    useSettingsStore.getState().setTheme('dark');
    // What the shell's call runs; the quiet second has not passed when it settles.
    await storeAllNow();
    const stored = await db.load();
    expect(stored.ok && (stored.value as SettingsRecord).theme).toBe('dark');
    // Nothing waits any more: asking again writes nothing, and a stopped writer is not asked.
    stop();
    useSettingsStore.getState().setTheme('light');
    await storeAllNow();
    expect(((await db.load()) as { value: SettingsRecord }).value.theme).toBe('dark');
  });
});
