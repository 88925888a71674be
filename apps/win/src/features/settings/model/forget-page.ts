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

/** The databases that hold mail itself (the encrypted copies of secure messages), which "Log out" deletes. */
export const MAIL_DATABASES = ['dorv-message-cache'] as const;

/**
 * Deletes the page's databases (all of them unless `names` says which) and then looks again: what is still
 * listed afterwards is reported, never claimed as gone. A deletion blocked by an open connection is given a
 * few seconds.
 */
export async function deletePageDatabases(idb: IDBFactory = indexedDB, names: readonly string[] = PAGE_DATABASES): Promise<string[]> {
  await Promise.all(names.map((name) => settle(deleteDatabase(name), 5_000)));
  if (typeof idb.databases !== 'function') return [];
  const left = await idb.databases().catch(() => []);
  const listed = new Set(left.map((d) => d.name ?? ''));
  return names.filter((n) => listed.has(n));
}
