import { invokeNative, isDesktopShell } from './bridge';
import {
  reader,
  parseBackfillStatus,
  parseCachedRows,
  parseConnectedProviders,
  parseRefreshedToken,
  parseSearchHits,
  parseStartOAuth,
  parseStorageUsage,
} from './native-records';

export type {
  BackfillStatus,
  CachedRow,
  ConnectedProvider,
  OAuthToken,
  RefreshedToken,
  SearchHit,
  StartOAuthResult,
  StorageUsage,
} from './native-records';
export { InvalidNativeAnswer } from './native-records';

/**
 * Wrappers of the native commands the page uses; argument keys are camelCase as the shell expects. Answers
 * that records are made of go through their parser (native-records.ts): a malformed answer rejects like a
 * native error.
 */
export const native = {
  startOauth: (provider: string) => invokeNative('start_oauth', { provider }).then(parseStartOAuth),
  refreshOauthToken: (provider: string, email: string) =>
    invokeNative('refresh_oauth_token', { provider, email }).then(parseRefreshedToken),
  getConnectedProviders: () => invokeNative('get_connected_providers').then(parseConnectedProviders),
  disconnectAccount: (provider: string, email: string) => invokeNative<void>('disconnect_account', { provider, email }),
  /** "Delete account" on this computer: every account, the encrypted mail store and its keys; lists what stayed. */
  forgetLocalData: () => invokeNative('forget_local_data').then(parseForgetReport),
  splitMessage: (plaintext: Uint8Array, n: number, k: number) =>
    invokeNative('split_message', { plaintext: Array.from(plaintext), n, k }),
  checkForUpdate: () => invokeNative<{ available: boolean; version?: string; notes?: string }>('check_for_update'),
  installUpdate: () => invokeNative<void>('install_update'),
  getAppVersion: () => invokeNative<string>('get_app_version'),
  getStorageUsage: () => invokeNative('get_storage_usage').then(parseStorageUsage),
  setStorageCap: (capMb: number) => invokeNative<void>('set_storage_cap', { capMb }),
  setStoreAttachments: (enabled: boolean) => invokeNative<void>('set_store_attachments', { enabled }),
  clearAttachmentCache: () => invokeNative<number>('clear_attachment_cache'),
  searchMessages: (query: string, limit: number) => invokeNative('search_messages', { query, limit }).then(parseSearchHits),
  checkManagedOllama: () => (isDesktopShell() ? invokeNative<boolean>('check_managed_ollama') : Promise.resolve(false)),
  downloadManagedOllama: () => invokeNative<void>('download_managed_ollama'),
  startManagedOllama: () => invokeNative<number>('start_managed_ollama'),
  getManagedOllamaPort: () =>
    isDesktopShell() ? invokeNative<number | null>('get_managed_ollama_port') : Promise.resolve(null),
  getBackfillStatus: () => invokeNative('get_backfill_status').then(parseBackfillStatus),
  saveDeferredShare: (share: object) =>
    isDesktopShell() ? invokeNative<void>('save_deferred_share', { share }).then(() => undefined) : Promise.resolve(),
  getSentEmailBodies: (limit: number) =>
    isDesktopShell()
      ? invokeNative<Array<{ id: string; body: string; timestamp: number }>>('get_sent_email_bodies', { limit })
      : Promise.resolve([]),
  getInboxByTier: (tier: 'blue' | 'green' | null) => invokeNative('get_inbox_by_tier', { tier, limit: 50, offset: 0 }),
  getCachedInbox: () => invokeNative('get_cached_inbox', { limit: 50 }).then(parseCachedRows),
  getDeletedMessageIds: () => invokeNative<string[]>('get_deleted_message_ids'),
  updateContactMetadata: (email: string) => invokeNative('update_contact_metadata', { email }),
  upsertContact: (contact: object) => invokeNative('upsert_contact', { contact }),
  addPendingAddress: (email: string, addresses: string[]) => invokeNative('add_pending_address', { email, addresses }),
};

/** What `forget_local_data` answers: `complete` only when nothing stayed; `left` names each leftover. */
export type ForgetReport = { complete: boolean; left: string[] };

function parseForgetReport(v: unknown): ForgetReport {
  const r = reader('forget_local_data');
  const o = r.object(v);
  const left = r.list(o.left, 'left').map((item, i) => (typeof item === 'string' ? item : r.fail(`left item ${i} is not a text`)));
  const complete = r.bool(o, 'complete');
  if (complete !== (left.length === 0)) r.fail('complete does not match left');
  return { complete, left };
}
