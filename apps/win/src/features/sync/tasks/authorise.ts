import type { RefreshedToken } from '../../../lib/native-commands';
import { useAccountsStore } from '../../accounts';
import type { DeviceToken } from '../api/device-token';

export type AuthoriseDeps = {
  desktop: boolean;
  token: DeviceToken;
  refresh(provider: string, email: string): Promise<RefreshedToken>;
};

/** The reauthorisation under way per device token: the three copies share one refresh instead of spending three. */
const inFlight = new WeakMap<DeviceToken, Promise<boolean>>();

/**
 * Refreshes the first account through the native side, keeps its new tokens and gets a new device token.
 * Concurrent callers share one run.
 */
export function reauthoriseWithFreshToken(deps: AuthoriseDeps): Promise<boolean> {
  const running = inFlight.get(deps.token);
  if (running) return running;
  const run = refreshAndEnsure(deps).finally(() => inFlight.delete(deps.token));
  inFlight.set(deps.token, run);
  return run;
}

async function refreshAndEnsure(deps: AuthoriseDeps): Promise<boolean> {
  const first = useAccountsStore.getState().connectedAccounts[0];
  if (!first) return false;
  try {
    const fresh = await deps.refresh(first.provider, first.email);
    if (!fresh.accessToken) return false;
    const current = useAccountsStore.getState().connectedAccounts.find((a) => a.provider === first.provider && a.email === first.email) ?? first;
    useAccountsStore.getState().updateAccount({ ...current, accessToken: fresh.accessToken, refreshToken: fresh.refreshToken, expiresAt: fresh.expiresAt });
    deps.token.clear();
    return await deps.token.ensure(first.email, first.provider, fresh.accessToken);
  } catch {
    return false;
  }
}

/**
 * Whether sync requests may go out: always in the browser (its single-sign-on cookies authorise them); in
 * the desktop page when a device token is held or can be had for the first account, refreshing that
 * account's access token once when needed.
 */
export async function ensureSyncAuthorised(deps: AuthoriseDeps): Promise<boolean> {
  if (!deps.desktop) return true;
  const first = useAccountsStore.getState().connectedAccounts[0];
  if (!first) return false;
  if (first.accessToken && (await deps.token.ensure(first.email, first.provider, first.accessToken))) return true;
  return reauthoriseWithFreshToken(deps);
}
