import { isDesktopShell } from '../../lib/bridge';
import { native, type CachedRow } from '../../lib/native-commands';
import { createAdapters, type Adapters } from '../../lib/providers';
import { queryClient } from '../../lib/query-client';
import { err, ok, type Result } from '../../lib/result';
import { removeSession } from '../../lib/storage/session-database';
import { pageTokenManager, useAccountsStore, type ConnectedAccount } from '../accounts';
import type { Provider } from '../../stores/inbox-store';
import { useSettingsStore } from '../../stores/settings-store';
import { useToastStore, type ToastType } from '../../stores/toast-store';

/** Gets a fresh access token for an account; the token manager of the sign-in feature plugs in here. */
export type EnsureFresh = (account: ConnectedAccount) => Promise<Result<ConnectedAccount>>;

/** What the send pipeline and the inbox loader need from the rest of the page, injected for tests. */
export type MailDeps = {
  adapters: Adapters;
  accounts(): ConnectedAccount[];
  primary(): ConnectedAccount | undefined;
  ensureFresh: EnsureFresh;
  desktop: boolean;
  native: {
    splitMessage(plaintext: Uint8Array, n: number, k: number): Promise<unknown>;
    saveDeferredShare(share: object): Promise<void>;
    getCachedInbox(): Promise<CachedRow[]>;
    getDeletedMessageIds(): Promise<string[]>;
    updateContactMetadata(email: string): Promise<unknown>;
    upsertContact(contact: object): Promise<unknown>;
    addPendingAddress(email: string, addresses: string[]): Promise<unknown>;
  };
  toast(type: ToastType, message: string, duration?: number, action?: { label: string; onAction: () => void }): void;
  displayName(): string;
  /** Asks the inbox loader to poll again (after a send). */
  refreshInbox(): void;
  /** Forgets the stored browser session of an account whose token was revoked. */
  forgetSession(account: ConnectedAccount): void;
  /** Starts the provider's sign-in again. */
  reconnect(provider: Provider): void;
  now(): number;
  sleep(ms: number): Promise<void>;
};

/** A token this close to its expiry is refreshed first. */
const EXPIRY_MARGIN_MS = 60_000;

/**
 * Used before the token manager starts: a token that is present and not about to expire is used as it
 * is; otherwise the desktop setting asks the native side for a fresh one.
 */
export const simpleEnsureFresh: EnsureFresh = async (account) => {
  if (account.accessToken !== '' && (account.expiresAt === 0 || account.expiresAt - Date.now() > EXPIRY_MARGIN_MS)) return ok(account);
  if (!isDesktopShell()) return err('AUTH_ERROR', `No fresh token for ${account.email}`);
  try {
    const fresh = await native.refreshOauthToken(account.provider, account.email);
    if (!fresh?.accessToken) return err('AUTH_ERROR', `No fresh token for ${account.email}`);
    const next: ConnectedAccount = { ...account, accessToken: fresh.accessToken, refreshToken: fresh.refreshToken ?? account.refreshToken, expiresAt: fresh.expiresAt ?? 0 };
    useAccountsStore.getState().updateAccount(next);
    return ok(next);
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return err(/revoked|invalid_grant/i.test(text) ? 'TOKEN_REVOKED' : 'AUTH_ERROR', text);
  }
};

/** The page's token manager once it runs (it shares one refresh per account among all callers), else the stand-in. */
export const managedEnsureFresh: EnsureFresh = (account) => {
  const manager = pageTokenManager();
  return manager ? manager.ensureFresh(account.provider, account.email) : simpleEnsureFresh(account);
};

/** The inbox loader's query; a refresh polls the providers again. */
export const INBOX_QUERY_KEY = ['inbox'] as const;

export function primaryAccount(accounts: readonly ConnectedAccount[], primaryEmail: string | null): ConnectedAccount | undefined {
  return accounts.find((a) => a.email === primaryEmail) ?? accounts[0];
}

export function defaultMailDeps(overrides: Partial<MailDeps> = {}): MailDeps {
  return {
    adapters: createAdapters(),
    accounts: () => useAccountsStore.getState().connectedAccounts,
    primary: () => {
      const s = useAccountsStore.getState();
      return primaryAccount(s.connectedAccounts, s.primaryEmail);
    },
    ensureFresh: managedEnsureFresh,
    desktop: isDesktopShell(),
    native: {
      splitMessage: (p, n, k) => native.splitMessage(p, n, k),
      saveDeferredShare: (share) => native.saveDeferredShare(share),
      getCachedInbox: () => native.getCachedInbox(),
      getDeletedMessageIds: () => native.getDeletedMessageIds(),
      updateContactMetadata: (email) => native.updateContactMetadata(email),
      upsertContact: (contact) => native.upsertContact(contact),
      addPendingAddress: (email, addresses) => native.addPendingAddress(email, addresses),
    },
    toast: (type, message, duration, action) => void useToastStore.getState().addToast(type, message, duration, action),
    displayName: () => useSettingsStore.getState().displayName,
    refreshInbox: () => void queryClient.invalidateQueries({ queryKey: INBOX_QUERY_KEY }),
    forgetSession: (account) => void removeSession(account.provider, account.email),
    reconnect: (provider) => void (isDesktopShell() ? native.startOauth(provider).catch(() => undefined) : undefined),
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    ...overrides,
  };
}
