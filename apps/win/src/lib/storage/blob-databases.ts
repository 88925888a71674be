import { err, ok, type Result } from '../result';
import {
  encryptJson,
  decryptJson,
  fromStoredBlob,
  generateDeviceKey,
  generateSalt,
  importKeyJwk,
  toStoredBlob,
} from './crypto';
import { requestResult, withStores, type StoreSpec } from './idb';

export type BlobDatabaseSpec = {
  dbName: string;
  store: string;
  blobKey: string;
  keyRecord: string;
  saltRecord: string;
  /** The noun in the key error texts ("settings", "label"). */
  noun: string;
  /** The data in the save and load error texts ("settings", "labels"). */
  data: string;
};

export type BlobDatabase<T> = {
  spec: BlobDatabaseSpec;
  key(): Promise<Result<{ key: CryptoKey; salt: Uint8Array }>>;
  save(data: T): Promise<Result<void>>;
  load(): Promise<Result<T | null>>;
};

type KeyRecord = { key: string; value: unknown };

const isCryptoKey = (v: unknown): v is CryptoKey => typeof CryptoKey !== 'undefined' && v instanceof CryptoKey;

/**
 * Reads the device key and salt, making whichever is missing. A key stored in the older JSON Web Key form
 * (`{keyRecord}-jwk`) is imported and replaced by a key object.
 */
export async function ensureKey(spec: BlobDatabaseSpec, specs: StoreSpec[]): Promise<Result<{ key: CryptoKey; salt: Uint8Array }>> {
  let generationFailed = false;
  try {
    const { storedKey, legacyJwk, storedSalt } = await withStores(spec.dbName, specs, [spec.store], 'readonly', async (tx) => {
      const store = tx.objectStore(spec.store);
      const [k, j, s] = await Promise.all([
        requestResult(store.get(spec.keyRecord)) as Promise<KeyRecord | undefined>,
        requestResult(store.get(`${spec.keyRecord}-jwk`)) as Promise<KeyRecord | undefined>,
        requestResult(store.get(spec.saltRecord)) as Promise<KeyRecord | undefined>,
      ]);
      return { storedKey: k?.value, legacyJwk: j?.value, storedSalt: s?.value };
    });
    const salt = Array.isArray(storedSalt) ? Uint8Array.from(storedSalt as number[]) : generateSalt();
    let key: CryptoKey | null = isCryptoKey(storedKey) ? storedKey : null;
    const writes: KeyRecord[] = [];
    if (!Array.isArray(storedSalt)) writes.push({ key: spec.saltRecord, value: Array.from(salt) });
    if (!key && legacyJwk && typeof legacyJwk === 'object') {
      const imported = await importKeyJwk(legacyJwk as JsonWebKey);
      if (imported.ok) key = imported.value;
    }
    if (!key) {
      const made = await generateDeviceKey();
      if (!made.ok) {
        generationFailed = true;
        throw new Error(made.error.message);
      }
      key = made.value;
    }
    if (!isCryptoKey(storedKey)) writes.push({ key: spec.keyRecord, value: key });
    if (writes.length > 0 || legacyJwk !== undefined) {
      await withStores(spec.dbName, specs, [spec.store], 'readwrite', async (tx) => {
        const store = tx.objectStore(spec.store);
        for (const record of writes) store.put(record);
        if (legacyJwk !== undefined) store.delete(`${spec.keyRecord}-jwk`);
      });
    }
    const found: CryptoKey = key;
    return ok({ key: found, salt });
  } catch {
    return generationFailed
      ? err('CRYPTO_ERROR', `Failed to generate ${spec.noun} key`)
      : err('STORAGE_ERROR', `Failed to access ${spec.noun} key`);
  }
}

export function createBlobDatabase<T>(spec: BlobDatabaseSpec): BlobDatabase<T> {
  const specs: StoreSpec[] = [{ name: spec.store, keyPath: 'key' }];
  const key = () => ensureKey(spec, specs);
  return {
    spec,
    key,
    async save(data) {
      const k = await key();
      if (!k.ok) return k;
      const blob = await encryptJson(k.value.key, data, k.value.salt);
      if (!blob.ok) return err('CRYPTO_ERROR', `Failed to encrypt ${spec.data}`);
      try {
        await withStores(spec.dbName, specs, [spec.store], 'readwrite', async (tx) => {
          tx.objectStore(spec.store).put({ key: spec.blobKey, value: toStoredBlob(blob.value) });
        });
        return ok(undefined);
      } catch {
        return err('STORAGE_ERROR', `Failed to persist ${spec.data}`);
      }
    },
    async load() {
      const k = await key();
      if (!k.ok) return k;
      let record: KeyRecord | undefined;
      try {
        record = await withStores(spec.dbName, specs, [spec.store], 'readonly', (tx) =>
          requestResult(tx.objectStore(spec.store).get(spec.blobKey)) as Promise<KeyRecord | undefined>,
        );
      } catch {
        return err('STORAGE_ERROR', `Failed to restore ${spec.data}`);
      }
      const blob = fromStoredBlob(record?.value);
      if (!blob) return ok(null);
      // A blob written under another key, or altered, counts as absent; the next write replaces it.
      const value = await decryptJson<T>(k.value.key, blob);
      return ok(value.ok ? value.value : null);
    },
  };
}

const spec = (dbName: string, store: string, blobKey: string, prefix: string, noun: string, data: string): BlobDatabaseSpec => ({
  dbName,
  store,
  blobKey,
  keyRecord: `${prefix}-device-key`,
  saltRecord: `${prefix}-salt`,
  noun,
  data,
});

/** The blob databases of the page, one whole-list blob each. */
export const BLOB_DATABASES = {
  settings: spec('dorv-settings', 'settings', 'app-settings', 'settings', 'settings', 'settings'),
  contacts: spec('dorv-contacts', 'contacts', 'all-contacts', 'contacts', 'contacts', 'contacts'),
  drafts: spec('dorv-drafts', 'drafts', 'all-drafts', 'drafts', 'drafts', 'drafts'),
  delivery: spec('dorv-delivery', 'delivery', 'all-delivery', 'delivery', 'delivery', 'delivery records'),
  readState: spec('dorv-read-state', 'read-state', 'read-ids', 'read-state', 'read-state', 'read state'),
  flags: spec('dorv-message-flags', 'flags', 'flag-map', 'flags', 'flags', 'message flags'),
  templates: spec('dorv-templates', 'templates', 'app-templates', 'template', 'template', 'templates'),
  labels: spec('dorv-labels', 'labels', 'app-labels', 'label', 'label', 'labels'),
  filters: spec('dorv-filters', 'filters', 'app-filters', 'filter', 'filter', 'filters'),
  stats: spec('dorv-stats', 'stats', 'app-stats', 'stats', 'stats', 'stats'),
  suggested: spec('dorv-suggested-contacts', 'suggested', 'all-suggestions', 'suggested', 'suggested contacts', 'suggested contacts'),
  scheduled: spec('dorv-scheduled-send', 'scheduled', 'all-scheduled', 'scheduled', 'scheduled', 'scheduled messages'),
  syncPassphrase: spec('dorv-sync-passphrase', 'passphrase', 'sync-passphrase', 'passphrase', 'passphrase', 'sync passphrase'),
} as const;

export const blobDatabase = <T>(name: keyof typeof BLOB_DATABASES): BlobDatabase<T> => createBlobDatabase<T>(BLOB_DATABASES[name]);
