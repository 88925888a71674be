import { storeBeforeQuit } from '../lib/before-quit';
import { isDesktopShell } from '../lib/bridge';
import { native } from '../lib/native-commands';
import { blobDatabase, type BlobDatabase } from '../lib/storage/blob-databases';
import { debounce, PERSIST_DELAY_MS } from '../lib/storage/persistence';
import { settingsRecord, type SettingsRecord } from '../stores/settings-record';
import { useSettingsStore, type SettingsFields, type SettingsStore } from '../stores/settings-store';

export { settingsRecord, type SettingsRecord };

const filled = (v: unknown) => v !== undefined && v !== null && v !== '' && v !== 0;

/** Applies a stored record field by field; returns whether a stored cap was applied. */
export function applySettingsRecord(record: Partial<Record<keyof SettingsRecord, unknown>>, store: SettingsStore): boolean {
  const patch: Partial<SettingsFields> = {};
  const texts = ['serverUrl', 'pollIntervalMs', 'theme', 'themeSource', 'signature', 'aiSettings', 'composeMode', 'displayName'] as const;
  for (const key of texts) if (filled(record[key])) (patch as Record<string, unknown>)[key] = record[key];
  const defined = ['undoSendDelayMs', 'securityPrioritizedInbox', 'priorityInboxEnabled', 'blueTabDismissed', 'greenTabDismissed', 'blueTabBannerDismissed'] as const;
  for (const key of defined) if (record[key] !== undefined) (patch as Record<string, unknown>)[key] = record[key];
  if (typeof record.vacationResponder === 'object' && record.vacationResponder !== null) {
    patch.vacationResponder = { ...store.vacationResponder, ...(record.vacationResponder as object), respondedTo: [] };
  }
  const cap = record.storage_cap_mb;
  const capApplied = typeof cap === 'number' && cap > 0;
  if (capApplied) patch.storageCapMb = cap;
  useSettingsStore.setState(patch);
  if (typeof record.sidebarCollapsed === 'boolean' && record.sidebarCollapsed !== store.sidebarCollapsed) store.toggleSidebar();
  return capApplied;
}

const sendCapToNative = (capMb: number): void => {
  if (isDesktopShell()) void native.setStorageCap(capMb).catch(() => undefined);
};

/** Restores the settings once, then stores them 1,000 ms after the last change (at once when the program quits) and pushes a changed cap. */
export function startSettingsPersistence(
  db: BlobDatabase<SettingsRecord> = blobDatabase<SettingsRecord>('settings'),
  sendCap: (capMb: number) => void = sendCapToNative,
): () => void {
  let stopped = false;
  let rememberedCap = useSettingsStore.getState().storageCapMb;
  const write = debounce(() => {
    const state = useSettingsStore.getState();
    if (state.storageCapMb !== rememberedCap) {
      rememberedCap = state.storageCapMb;
      sendCap(rememberedCap);
    }
    return db.save(settingsRecord(state));
  }, PERSIST_DELAY_MS);
  // A change made just before Quit is stored before the window goes.
  const unregister = storeBeforeQuit(() => write.flush());
  let unsubscribe = () => undefined as void;
  void db.load().then((loaded) => {
    if (stopped) return;
    if (loaded.ok && loaded.value && typeof loaded.value === 'object') {
      if (applySettingsRecord(loaded.value, useSettingsStore.getState())) sendCap(useSettingsStore.getState().storageCapMb);
    }
    rememberedCap = useSettingsStore.getState().storageCapMb;
    unsubscribe = useSettingsStore.subscribe(() => write.trigger());
  });
  return () => {
    stopped = true;
    unsubscribe();
    unregister();
    write.cancel();
  };
}
