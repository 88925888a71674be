import { invokeNative, isDesktopShell } from './bridge';

/** Typed wrappers of the native commands the page uses; argument keys are camelCase as the shell expects. */
export type OAuthToken = {
  provider: 'gmail' | 'outlook' | 'yahoo';
  accountEmail: string;
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
};
export type StartOAuthResult = { ok: boolean; token?: OAuthToken; message?: string };
export type RefreshedToken = { provider: string; email: string; expiresAt: number; isValid: boolean; accessToken: string; refreshToken: string };

export const native = {
  startOauth: (provider: string) => invokeNative<StartOAuthResult>('start_oauth', { provider }),
  refreshOauthToken: (provider: string, email: string) => invokeNative<RefreshedToken>('refresh_oauth_token', { provider, email }),
  getConnectedProviders: () => invokeNative<Array<{ provider: string; email: string }>>('get_connected_providers'),
  splitMessage: (plaintext: Uint8Array, n: number, k: number) =>
    invokeNative('split_message', { plaintext: Array.from(plaintext), n, k }),
  checkForUpdate: () => invokeNative<{ available: boolean; version?: string; notes?: string }>('check_for_update'),
  installUpdate: () => invokeNative<void>('install_update'),
  getAppVersion: () => invokeNative<string>('get_app_version'),
  getStorageUsage: () => invokeNative<unknown>('get_storage_usage'),
  setStorageCap: (capMb: number) => invokeNative<void>('set_storage_cap', { capMb }),
  setStoreAttachments: (enabled: boolean) => invokeNative<void>('set_store_attachments', { enabled }),
  clearAttachmentCache: () => invokeNative<void>('clear_attachment_cache'),
  searchMessages: (query: string, limit: number) => invokeNative<unknown[]>('search_messages', { query, limit }),
  checkManagedOllama: () => (isDesktopShell() ? invokeNative<boolean>('check_managed_ollama') : Promise.resolve(false)),
  downloadManagedOllama: () => invokeNative<void>('download_managed_ollama'),
  startManagedOllama: () => invokeNative<number>('start_managed_ollama'),
  getManagedOllamaPort: () =>
    isDesktopShell() ? invokeNative<number | null>('get_managed_ollama_port') : Promise.resolve(null),
  getBackfillStatus: () => invokeNative<unknown[]>('get_backfill_status'),
  saveDeferredShare: (share: object) =>
    isDesktopShell() ? invokeNative<void>('save_deferred_share', { share }).then(() => undefined) : Promise.resolve(),
  getSentEmailBodies: (limit: number) =>
    isDesktopShell()
      ? invokeNative<Array<{ id: string; body: string; timestamp: number }>>('get_sent_email_bodies', { limit })
      : Promise.resolve([]),
  getInboxByTier: (tier: 'blue' | 'green' | null) => invokeNative('get_inbox_by_tier', { tier, limit: 50, offset: 0 }),
  getCachedInbox: () => invokeNative<unknown[]>('get_cached_inbox', { limit: 50 }),
  getDeletedMessageIds: () => invokeNative<string[]>('get_deleted_message_ids'),
  updateContactMetadata: (email: string) => invokeNative('update_contact_metadata', { email }),
  upsertContact: (contact: object) => invokeNative('upsert_contact', { contact }),
  addPendingAddress: (email: string, addresses: string[]) => invokeNative('add_pending_address', { email, addresses }),
};
