import type { ConnectedAccount, SsoUser } from '../../accounts';

export type AccountIdentity = { initial: string; name: string; address: string; tier: 'Standard' | 'Secured' | 'Protected' };

/**
 * Who the account menu shows: the chosen display name, else the single sign-on user's, else the first
 * account's, else the primary address's local part; the single sign-on address, else the primary one.
 */
export function accountMenuIdentity(s: {
  displayName: string;
  ssoUser: SsoUser | null;
  accounts: readonly ConnectedAccount[];
  primaryEmail: string | null;
}): AccountIdentity {
  const address = s.ssoUser?.email || s.primaryEmail || '';
  const name = s.displayName.trim() || s.ssoUser?.name || s.accounts[0]?.displayName || (s.primaryEmail ?? '').split('@')[0] || '';
  const initial = (name || address).charAt(0).toUpperCase() || '?';
  const n = s.accounts.length;
  return { initial, name, address, tier: n >= 3 ? 'Protected' : n === 2 ? 'Secured' : 'Standard' };
}

const SERVICES: Record<string, string> = { gmail: 'Gmail', outlook: 'Outlook', yahoo: 'Yahoo' };

/** The mail service an account belongs to, as its owner knows it ("Gmail", not "Google"). */
export const mailServiceName = (provider: string): string => SERVICES[provider] ?? provider;
