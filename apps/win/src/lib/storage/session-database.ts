import { err, ok, type Result } from '../result';
import { decryptJson, encryptJson, fromStoredBlob, toStoredBlob } from './crypto';
import { ensureKey, type BlobDatabaseSpec } from './blob-databases';
import { requestResult, withStores, type StoreSpec } from './idb';

/** One stored browser session per account: the refresh token, encrypted under the device key. */
export type StoredSession = { provider: string; email: string; refreshToken: string; storedAt: number };

export const SESSION_DATABASE: BlobDatabaseSpec = {
  dbName: 'dorv-sessions',
  store: 'tokens',
  blobKey: 'session:',
  // Kept as a key object; a key left in the older JSON Web Key form is read once and replaced.
  keyRecord: 'session-device-key',
  saltRecord: 'session-salt',
  noun: 'session',
  data: 'session',
};

const specs: StoreSpec[] = [{ name: SESSION_DATABASE.store, keyPath: 'key' }];
const sessionKey = (provider: string, email: string) => `session:${provider}:${email}`;
const { dbName, store } = SESSION_DATABASE;

export async function saveSession(session: StoredSession): Promise<Result<void>> {
  if (!session.refreshToken) return err('CRYPTO_ERROR', 'Cannot persist empty refresh token');
  const k = await ensureKey(SESSION_DATABASE, specs);
  if (!k.ok) return k;
  const blob = await encryptJson(k.value.key, session, k.value.salt);
  if (!blob.ok) return err('CRYPTO_ERROR', 'Failed to encrypt session');
  try {
    await withStores(dbName, specs, [store], 'readwrite', async (tx) => {
      tx.objectStore(store).put({ key: sessionKey(session.provider, session.email), value: toStoredBlob(blob.value) });
    });
    return ok(undefined);
  } catch {
    return err('STORAGE_ERROR', 'Failed to persist session');
  }
}

/** Sessions older than this are deleted at the next restore. */
export const SESSION_MAX_AGE_MS = 720 * 3_600_000;

/** Every stored session that still decrypts; expired ones and ones without a refresh token are deleted. */
export async function loadSessions(now: number = Date.now()): Promise<Result<StoredSession[]>> {
  const k = await ensureKey(SESSION_DATABASE, specs);
  if (!k.ok) return k;
  let records: Array<{ key: string; value: unknown }>;
  try {
    records = await withStores(dbName, specs, [store], 'readonly', (tx) =>
      requestResult(tx.objectStore(store).getAll()) as Promise<Array<{ key: string; value: unknown }>>,
    );
  } catch {
    return err('STORAGE_ERROR', 'Failed to restore session');
  }
  const sessions: StoredSession[] = [];
  const stale: string[] = [];
  for (const record of records) {
    if (typeof record.key !== 'string' || !record.key.startsWith('session:')) continue;
    const blob = fromStoredBlob(record.value);
    if (!blob) continue;
    const value = await decryptJson<StoredSession>(k.value.key, blob);
    if (!value.ok) continue;
    const s = value.value;
    if (!s.refreshToken || typeof s.storedAt !== 'number' || now - s.storedAt > SESSION_MAX_AGE_MS) stale.push(record.key);
    else sessions.push(s);
  }
  if (stale.length > 0) {
    await withStores(dbName, specs, [store], 'readwrite', async (tx) => {
      for (const key of stale) tx.objectStore(store).delete(key);
    }).catch(() => undefined);
  }
  return ok(sessions);
}

export async function removeSession(provider: string, email: string): Promise<Result<void>> {
  try {
    await withStores(dbName, specs, [store], 'readwrite', async (tx) => {
      tx.objectStore(store).delete(sessionKey(provider, email));
    });
    return ok(undefined);
  } catch {
    return err('STORAGE_ERROR', 'Failed to remove session');
  }
}

/** Forgets every stored session ("Log out"); the device key stays for the next sign-in. */
export async function clearSessions(): Promise<Result<void>> {
  try {
    await withStores(dbName, specs, [store], 'readwrite', async (tx) => {
      const keys = (await requestResult(tx.objectStore(store).getAllKeys())) as IDBValidKey[];
      for (const key of keys) if (typeof key === 'string' && key.startsWith('session:')) tx.objectStore(store).delete(key);
    });
    return ok(undefined);
  } catch {
    return err('STORAGE_ERROR', 'Failed to clear sessions');
  }
}
