/** Small promise helpers over IndexedDB; every operation opens the database anew and uses one short transaction. */
export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'));
  });
}

export function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('IndexedDB transaction failed'));
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB transaction aborted'));
  });
}

export type StoreSpec = { name: string; keyPath: string; indexes?: Array<{ name: string; keyPath: string }> };

let pageStorageClosed = false;

/**
 * Closes the page's databases for the rest of this page's life: every later open is refused, so nothing
 * written afterwards (a delayed save of a store just emptied) can bring a deleted database back. For
 * "Delete account", which reloads the page when done; connections open now finish their one transaction.
 */
export function closePageStorage(): void {
  pageStorageClosed = true;
}

/** Opens a database at version 1, creating whichever of its stores and indexes are missing. */
export function openDatabase(name: string, stores: readonly StoreSpec[]): Promise<IDBDatabase> {
  if (pageStorageClosed) return Promise.reject(new Error(`${name} is closed: the page's data was deleted`));
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, 1);
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const spec of stores) {
        const store = db.objectStoreNames.contains(spec.name)
          ? request.transaction!.objectStore(spec.name)
          : db.createObjectStore(spec.name, { keyPath: spec.keyPath });
        for (const index of spec.indexes ?? []) {
          if (!store.indexNames.contains(index.name)) store.createIndex(index.name, index.keyPath, { unique: false });
        }
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(`Cannot open ${name}`));
    request.onblocked = () => reject(new Error(`Opening ${name} is blocked`));
  });
}

/** Runs `work` inside one transaction on the named stores and closes the database afterwards. */
export async function withStores<T>(
  dbName: string,
  specs: readonly StoreSpec[],
  storeNames: string[],
  mode: IDBTransactionMode,
  work: (tx: IDBTransaction) => Promise<T>,
): Promise<T> {
  const db = await openDatabase(dbName, specs);
  try {
    const tx = db.transaction(storeNames, mode);
    const done = transactionDone(tx);
    const result = await work(tx);
    await done;
    return result;
  } finally {
    db.close();
  }
}

export function deleteDatabase(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error(`Cannot delete ${name}`));
  });
}
