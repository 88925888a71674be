import type { ConnectedAccount } from '../../accounts';
import type { InboxMessage } from '../../../stores/inbox-store';

/**
 * Whether a listed message is mail of `account`, which is being disconnected while the `remaining` accounts
 * stay: mail read from its mailbox (the loader records the account), or a provider message whose account is
 * not recorded (a row of the shell's store: regular mail or a stored share mail) once no remaining account
 * uses that provider. Secure messages rebuilt from shares that reached several of the user's addresses
 * belong to her, not to one account: they stay.
 */
export function isAccountMail(m: InboxMessage, account: Pick<ConnectedAccount, 'provider' | 'email'>, remaining: readonly Pick<ConnectedAccount, 'provider'>[]): boolean {
  if (m.accountEmail !== undefined) return m.accountEmail === account.email;
  const provider = 'provider' in m.raw ? m.raw.provider : undefined;
  return provider === account.provider && !remaining.some((a) => a.provider === account.provider);
}
