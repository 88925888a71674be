import { DeviceToken } from '../api/device-token';
import { SyncApi } from '../api/sync-api';
import { ensureSyncAuthorised } from './authorise';
import type { ServerCopiesDeps } from './server-copies';

/**
 * Deletes the profile and contacts copies on the product's API server (account deletion), authorised like
 * every sync request: a device token for the first account on the desktop, the cookies on the web site.
 * Run it before the accounts are disconnected. True when both copies are confirmed gone (a missing copy
 * counts as gone); never throws.
 */
export async function deleteServerCopies(deps: ServerCopiesDeps): Promise<boolean> {
  const token = new DeviceToken(deps.base, deps.fetch);
  const api = new SyncApi(deps.base, token, deps.fetch);
  if (!(await ensureSyncAuthorised({ desktop: deps.desktop, token, refresh: deps.refresh }))) return false;
  const [profile, contacts] = await Promise.all([api.deleteProfile(), api.deleteContacts()]);
  return profile.ok && contacts;
}
