import { deleteDatabase } from '../../../lib/storage/idb';

/** Every browser database the page keeps. */
export const PAGE_DATABASES = [
  'dorv-sessions',
  'dorv-drafts',
  'dorv-contacts',
  'dorv-settings',
  'dorv-delivery',
  'dorv-read-state',
  'dorv-labels',
  'dorv-templates',
  'dorv-filters',
  'dorv-message-cache',
  'dorv-message-flags',
  'dorv-scheduled-send',
  'dorv-suggested-contacts',
  'dorv-stats',
  'dorv-sync-passphrase',
  'dorv-held-shares',
] as const;

const settle = <T>(p: Promise<T>, ms: number): Promise<void> =>
  Promise.race([p.then(() => undefined), new Promise<void>((r) => setTimeout(r, ms))]).catch(() => undefined);

/**
 * Deletes the page's databases and then looks again: what is still listed afterwards is reported, never
 * claimed as gone. A deletion blocked by an open connection is given a few seconds.
 */
export async function deletePageDatabases(idb: IDBFactory = indexedDB): Promise<string[]> {
  await Promise.all(PAGE_DATABASES.map((name) => settle(deleteDatabase(name), 5_000)));
  if (typeof idb.databases !== 'function') return [];
  const left = await idb.databases().catch(() => []);
  const names = new Set(left.map((d) => d.name ?? ''));
  return PAGE_DATABASES.filter((n) => names.has(n));
}
