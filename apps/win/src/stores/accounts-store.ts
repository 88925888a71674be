import { create } from 'zustand';
import type { Provider } from './inbox-store';

/** The page's token record of one connected account, keyed "{provider}:{email}". */
export type ConnectedAccount = {
  provider: Provider;
  email: string;
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  displayName?: string;
};

export const accountKey = (a: Pick<ConnectedAccount, 'provider' | 'email'>) => `${a.provider}:${a.email}`;

type AccountsStore = {
  accounts: ConnectedAccount[];
  /** True once the session restore at start has finished, with or without accounts. */
  isRestored: boolean;
  primaryEmail: string | null;
  addAccount(account: ConnectedAccount): void;
  removeAccount(provider: Provider, email: string): void;
  setRestored(restored: boolean): void;
};

export const useAccountsStore = create<AccountsStore>()((set) => ({
  accounts: [],
  isRestored: false,
  primaryEmail: null,
  addAccount: (account) =>
    set((s) => {
      const others = s.accounts.filter((a) => accountKey(a) !== accountKey(account));
      return { accounts: [...others, account], primaryEmail: s.primaryEmail ?? account.email };
    }),
  removeAccount: (provider, email) =>
    set((s) => {
      const accounts = s.accounts.filter((a) => !(a.provider === provider && a.email === email));
      const primaryEmail = accounts.some((a) => a.email === s.primaryEmail) ? s.primaryEmail : (accounts[0]?.email ?? null);
      return { accounts, primaryEmail };
    }),
  setRestored: (isRestored) => set({ isRestored }),
}));

export type SsoUser = { email: string; isAdmin: boolean };

/** Single sign-on session of the web site; stays signed out until the sign-on flow exists. */
export const useSsoStore = create<{ isLoading: boolean; user: SsoUser | null }>()(() => ({ isLoading: false, user: null }));

/** The active search query; the search page fills it. */
export const useSearchStore = create<{ query: string; setQuery(q: string): void; clear(): void }>()((set) => ({
  query: '',
  setQuery: (query) => set({ query }),
  clear: () => set({ query: '' }),
}));
