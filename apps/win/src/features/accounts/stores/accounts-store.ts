import { create } from 'zustand';
import { productApiRequest } from '../../../lib/api/product-api';
import { config } from '../../../lib/config';
import { accountKey, type ConnectedAccount } from '../oauth/connected-account';
import { isProvider, type Provider } from '../oauth/providers';
import { PENDING_OAUTH_KEY, readPending, removePending, writePending } from './pending-flow-storage';

export const CONNECTED_ACCOUNTS_KEY = 'dorv_connected_accounts';

export type PendingOAuth = { provider: Provider; state: string };
export type KnownProvider = { provider: string; email: string };

type AccountsState = {
  /** In connection order; the first connected while none was primary is the primary identity. */
  connectedAccounts: ConnectedAccount[];
  primaryEmail: string | null;
  pendingOAuth: PendingOAuth | null;
  /** Set once the start-up restore has finished; the account guard waits for it. */
  sessionRestored: boolean;
  knownProviders: KnownProvider[];
};

type AccountsActions = {
  /** Appends an account unless its address is connected already (any letter case). `silent`: no analytics (restore). */
  addAccount(account: ConnectedAccount, options?: { silent?: boolean }): void;
  removeAccount(provider: Provider, email: string): void;
  /** Replaces the account with the same provider and address, in place: the order never changes. */
  updateAccount(account: ConnectedAccount): void;
  getTokens(provider: Provider, email: string): ConnectedAccount | undefined;
  isPrimary(email: string): boolean;
  getPrimaryAccount(): ConnectedAccount | undefined;
  setPendingOAuth(flow: PendingOAuth | null): void;
  setSessionRestored(restored: boolean): void;
  setKnownProviders(list: KnownProvider[]): void;
};

export type AccountsStore = AccountsState & AccountsActions;

const sameAddress = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** Session storage keeps who is connected, never a token. */
function writeConnected(accounts: ConnectedAccount[]): void {
  try {
    const list = accounts.map(({ provider, email, displayName }) => (displayName ? { provider, email, displayName } : { provider, email }));
    sessionStorage.setItem(CONNECTED_ACCOUNTS_KEY, JSON.stringify(list));
  } catch {
    // A page without session storage keeps its accounts in memory only.
  }
}

function readConnected(): ConnectedAccount[] {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(CONNECTED_ACCOUNTS_KEY) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    const out: ConnectedAccount[] = [];
    for (const item of parsed.slice(0, 100)) {
      if (typeof item !== 'object' || item === null) continue;
      const { provider, email, displayName } = item as Record<string, unknown>;
      if (!isProvider(provider) || typeof email !== 'string' || email === '') continue;
      if (out.some((a) => sameAddress(a.email, email))) continue;
      const account: ConnectedAccount = { provider, email, accessToken: '', refreshToken: '', expiresAt: 0 };
      if (typeof displayName === 'string' && displayName !== '') account.displayName = displayName;
      out.push(account);
    }
    return out;
  } catch {
    return [];
  }
}

function readPendingOAuth(): PendingOAuth | null {
  try {
    const parsed: unknown = JSON.parse(readPending(PENDING_OAUTH_KEY) ?? 'null');
    if (typeof parsed !== 'object' || parsed === null) return null;
    const { provider, state } = parsed as Record<string, unknown>;
    return isProvider(provider) && typeof state === 'string' && state !== '' ? { provider, state } : null;
  } catch {
    return null;
  }
}

/** Analytics of the product's API server; the answer and any failure are ignored. */
export function sendAnalyticsEvent(type: string, securityLevel: number, provider?: string): void {
  const body = provider === undefined ? { type, securityLevel } : { type, securityLevel, provider };
  void productApiRequest('analyticsEvent', { body }).catch(() => undefined);
}

export function initialAccountsState(): AccountsState {
  const connectedAccounts = readConnected();
  return {
    connectedAccounts,
    primaryEmail: connectedAccounts[0]?.email ?? null,
    pendingOAuth: readPendingOAuth(),
    sessionRestored: false,
    knownProviders: [],
  };
}

export const useAccountsStore = create<AccountsStore>()((set, get) => ({
  ...initialAccountsState(),
  addAccount: (account, options) => {
    const { connectedAccounts, primaryEmail, knownProviders } = get();
    if (connectedAccounts.some((a) => sameAddress(a.email, account.email))) return;
    const next = [...connectedAccounts, account];
    set({
      connectedAccounts: next,
      primaryEmail: primaryEmail ?? account.email,
      knownProviders: knownProviders.filter((k) => !sameAddress(k.email, account.email)),
    });
    writeConnected(next);
    if (options?.silent) return;
    if (next.length === 1) sendAnalyticsEvent('account_created', 1, account.provider);
    sendAnalyticsEvent('channel_added', next.length, account.provider);
  },
  removeAccount: (provider, email) => {
    const { connectedAccounts, primaryEmail } = get();
    const next = connectedAccounts.filter((a) => !(a.provider === provider && a.email === email));
    if (next.length === connectedAccounts.length) return;
    // No other account is promoted: the primary identity keys the secure-message cache.
    set({ connectedAccounts: next, primaryEmail: primaryEmail === email ? null : primaryEmail });
    writeConnected(next);
    sendAnalyticsEvent('channel_removed', next.length, provider);
  },
  updateAccount: (account) => {
    const key = accountKey(account);
    const { connectedAccounts } = get();
    if (!connectedAccounts.some((a) => accountKey(a) === key)) return;
    const next = connectedAccounts.map((a) => (accountKey(a) === key ? account : a));
    set({ connectedAccounts: next });
    writeConnected(next);
  },
  getTokens: (provider, email) => get().connectedAccounts.find((a) => a.provider === provider && a.email === email),
  isPrimary: (email) => get().primaryEmail === email,
  getPrimaryAccount: () => {
    const { connectedAccounts, primaryEmail } = get();
    return primaryEmail === null ? undefined : connectedAccounts.find((a) => a.email === primaryEmail);
  },
  setPendingOAuth: (flow) => {
    set({ pendingOAuth: flow });
    if (flow) writePending(PENDING_OAUTH_KEY, JSON.stringify(flow));
    else removePending(PENDING_OAUTH_KEY);
  },
  setSessionRestored: (sessionRestored) => set({ sessionRestored }),
  setKnownProviders: (knownProviders) => set({ knownProviders }),
}));

export type SsoUser = { name: string; email: string; isAdmin: boolean };
export const SSO_SESSION_KEY = 'dorv_sso_session';

type SsoStore = {
  isLoading: boolean;
  isAuthenticated: boolean;
  user: SsoUser | null;
  expiresAt: number;
  setSession(user: SsoUser, expiresAt: number): void;
  clearSession(): void;
  setLoading(loading: boolean): void;
};

function readSsoSession(now = Date.now()): { user: SsoUser; expiresAt: number } | null {
  try {
    const parsed: unknown = JSON.parse(sessionStorage.getItem(SSO_SESSION_KEY) ?? 'null');
    const s = parsed as { user?: Partial<SsoUser>; expiresAt?: unknown } | null;
    if (s && s.user && typeof s.user.email === 'string' && typeof s.expiresAt === 'number' && s.expiresAt > now) {
      return { user: { name: String(s.user.name ?? ''), email: s.user.email, isAdmin: s.user.isAdmin === true }, expiresAt: s.expiresAt };
    }
    sessionStorage.removeItem(SSO_SESSION_KEY);
  } catch {
    // No session storage: signed out.
  }
  return null;
}

/** Single sign-on of the web site and its administration console; always signed out in the desktop setting. */
export const useSsoStore = create<SsoStore>()((set) => {
  const kept = readSsoSession();
  return {
    // Without a single-sign-on client nothing will check a session: nothing to wait for.
    isLoading: kept === null && config.ssoClientId !== '',
    isAuthenticated: kept !== null,
    user: kept?.user ?? null,
    expiresAt: kept?.expiresAt ?? 0,
    setSession: (user, expiresAt) => {
      try {
        sessionStorage.setItem(SSO_SESSION_KEY, JSON.stringify({ user, expiresAt }));
      } catch {
        // kept in memory only
      }
      set({ user, expiresAt, isAuthenticated: true, isLoading: false });
    },
    clearSession: () => {
      try {
        sessionStorage.removeItem(SSO_SESSION_KEY);
      } catch {
        // nothing to remove
      }
      set({ user: null, expiresAt: 0, isAuthenticated: false, isLoading: false });
    },
    setLoading: (isLoading) => set({ isLoading }),
  };
});
