import { err, ok, type Result } from '../result';
import { decryptJson, deriveKey, encryptJson, fromStoredBlob, generateSalt, type EncryptedBlob } from './crypto';
import { requestResult, withStores, type StoreSpec } from './idb';

/** The secure message cache: its key is derived from the primary address, so only that address reads it. */
export const MESSAGE_CACHE_DB = 'dorv-message-cache';
export const CACHE_LIMIT = 50_000;

const SPECS: StoreSpec[] = [
  { name: 'secure_inbox', keyPath: 'uuid', indexes: [{ name: 'by_channel', keyPath: 'channel' }, { name: 'by_timestamp', keyPath: 'timestamp' }] },
  { name: 'secure_drafts', keyPath: 'uuid' },
  { name: 'secure_sent', keyPath: 'uuid', indexes: [{ name: 'by_timestamp', keyPath: 'timestamp' }] },
  { name: 'cache_meta', keyPath: 'key' },
];

export type CachedInboxMessage = {
  uuid: string;
  channel: string;
  from: string;
  to: string[];
  subject: string;
  body: string;
  contentType: string;
  timestamp: number;
  messageType: 'secure';
  securityTier: 'blue' | 'green' | null;
  isRead: boolean;
  threadId?: string;
  hasAttachments: boolean;
  attachmentNames: string[];
};

export type CachedSentMessage = {
  uuid: string;
  to: string[];
  subject: string;
  body: string;
  contentType: string;
  timestamp: number;
  securityTier: 'blue' | 'green' | null;
  hasAttachments: boolean;
  attachmentNames: string[];
};

type Entry = { uuid: string; channel?: string; timestamp: number; iv: number[]; ciphertext: number[]; salt: number[] };

async function cacheKey(address: string): Promise<Result<{ key: CryptoKey; salt: Uint8Array }>> {
  let salt: Uint8Array;
  try {
    salt = await withStores(MESSAGE_CACHE_DB, SPECS, ['cache_meta'], 'readwrite', async (tx) => {
      const meta = tx.objectStore('cache_meta');
      const stored = (await requestResult(meta.get('encryption-salt'))) as { value?: unknown } | undefined;
      if (Array.isArray(stored?.value)) return Uint8Array.from(stored.value as number[]);
      const fresh = generateSalt();
      meta.put({ key: 'encryption-salt', value: Array.from(fresh) });
      return fresh;
    });
  } catch {
    return err('KEY_DERIVATION_ERROR', 'Key derivation failed');
  }
  const key = await deriveKey(address, salt);
  if (!key.ok) return err('KEY_DERIVATION_ERROR', 'Failed to derive cache encryption key');
  return ok({ key: key.value, salt });
}

/** Deletes the oldest entries (by timestamp) of one channel, or of the whole store, beyond the limit. */
async function trim(tx: IDBTransaction, storeName: string, channel: string | undefined, limit: number): Promise<void> {
  const store = tx.objectStore(storeName);
  const count = channel === undefined ? await requestResult(store.count()) : await requestResult(store.index('by_channel').count(channel));
  let excess = count - limit;
  if (excess <= 0) return;
  await new Promise<void>((resolve, reject) => {
    const cursorRequest = store.index('by_timestamp').openCursor();
    cursorRequest.onerror = () => reject(cursorRequest.error);
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (!cursor || excess <= 0) return resolve();
      const entry = cursor.value as Entry;
      if (channel === undefined || entry.channel === channel) {
        cursor.delete();
        excess--;
      }
      cursor.continue();
    };
  });
}

async function put(
  address: string,
  storeName: 'secure_inbox' | 'secure_sent',
  message: CachedInboxMessage | CachedSentMessage,
  failure: string,
  limit: number,
): Promise<Result<void>> {
  const k = await cacheKey(address);
  if (!k.ok) return k;
  const blob = await encryptJson(k.value.key, message, k.value.salt);
  if (!blob.ok) return err('ENCRYPTION_ERROR', 'Failed to encrypt cache entry');
  const channel = 'channel' in message ? message.channel : undefined;
  const entry: Entry = {
    uuid: message.uuid,
    ...(channel !== undefined ? { channel } : {}),
    timestamp: message.timestamp,
    iv: Array.from(blob.value.iv),
    ciphertext: Array.from(blob.value.ciphertext),
    salt: Array.from(blob.value.salt),
  };
  try {
    await withStores(MESSAGE_CACHE_DB, SPECS, [storeName], 'readwrite', async (tx) => {
      tx.objectStore(storeName).put(entry);
      await trim(tx, storeName, channel, limit);
    });
    return ok(undefined);
  } catch {
    return err('STORAGE_ERROR', failure);
  }
}

/** Decrypts every entry, deletes those that no longer decrypt, and returns the rest newest first. */
async function readAll<T extends { timestamp: number }>(address: string, storeName: 'secure_inbox' | 'secure_sent', failure: string): Promise<Result<T[]>> {
  const k = await cacheKey(address);
  if (!k.ok) return k;
  try {
    const entries = await withStores(MESSAGE_CACHE_DB, SPECS, [storeName], 'readonly', (tx) =>
      requestResult(tx.objectStore(storeName).getAll()) as Promise<Entry[]>,
    );
    const good: T[] = [];
    const bad: string[] = [];
    for (const entry of entries) {
      const blob: EncryptedBlob | null = fromStoredBlob(entry);
      const value = blob ? await decryptJson<T>(k.value.key, blob) : null;
      if (value?.ok) good.push(value.value);
      else bad.push(entry.uuid);
    }
    if (bad.length > 0) {
      await withStores(MESSAGE_CACHE_DB, SPECS, [storeName], 'readwrite', async (tx) => {
        for (const uuid of bad) tx.objectStore(storeName).delete(uuid);
      });
    }
    return ok(good.sort((a, b) => b.timestamp - a.timestamp));
  } catch {
    return err('STORAGE_ERROR', failure);
  }
}

export const cacheInboxMessage = (address: string, message: CachedInboxMessage, limit = CACHE_LIMIT) =>
  put(address, 'secure_inbox', message, 'Failed to cache inbox message', limit);
export const cacheSentMessage = (address: string, message: CachedSentMessage, limit = CACHE_LIMIT) =>
  put(address, 'secure_sent', message, 'Failed to cache sent message', limit);
export const readInboxCache = (address: string) => readAll<CachedInboxMessage>(address, 'secure_inbox', 'Failed to read all inbox cache');
export const readSentCache = (address: string) => readAll<CachedSentMessage>(address, 'secure_sent', 'Failed to read sent cache');
