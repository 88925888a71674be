import { productApiUrl } from '../../../lib/api/product-api';
import { err, ok, type Result } from '../../../lib/result';
import { toHex } from '../../../lib/random';
import { timedFetch, type FetchLike } from './timed-fetch';

export type RecoveryCheck = { exists: boolean; version: number | null; lastUpdated: number | null };

const RECOVERY_TIMEOUT_MS = 10_000;
const fetchDefault: FetchLike = (input, init) => fetch(input, init);

/** SHA-256 of the lower-cased address as 64 hexadecimal characters: the server is asked without the address itself. */
export async function addressDigest(address: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(address.toLowerCase()));
  return toHex(new Uint8Array(digest));
}

const dateValue = (v: unknown): number | null => {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string') {
    const t = Date.parse(v);
    return Number.isNaN(t) ? null : t;
  }
  return null;
};

/** Whether the server holds a synced profile for this address (web site, signed in by single sign-on). */
export async function checkRecovery(address: string, base: string, fetchImpl: FetchLike = fetchDefault): Promise<Result<RecoveryCheck>> {
  const url = productApiUrl('recoveryCheck', { digest: await addressDigest(address) }, base);
  if (!url.ok) return url;
  try {
    const response = await timedFetch(fetchImpl, url.value, { method: 'GET', credentials: 'include' }, RECOVERY_TIMEOUT_MS);
    if (!response.ok) return err('SYNC_ERROR', `Recovery check failed (${response.status})`);
    const body = (await response.json()) as Record<string, unknown>;
    const version = typeof body.version === 'number' ? body.version : null;
    return ok({ exists: body.exists === true, version, lastUpdated: dateValue(body.lastUpdated) });
  } catch {
    return err('NETWORK_ERROR', 'Recovery check failed (network)');
  }
}

/** The restore's download: "Profile not found" on 404, "Failed to restore profile" on any other failure. */
export async function fetchRecoveredProfile(base: string, desktop: boolean, fetchImpl: FetchLike = fetchDefault): Promise<Result<void>> {
  // The desktop page picks up its copies itself once signed in; this road is the web site's.
  if (desktop) return err('NOT_FOUND', 'Profile not found');
  const url = productApiUrl('getProfile', {}, base);
  if (!url.ok) return url;
  try {
    const response = await timedFetch(fetchImpl, url.value, { method: 'GET', credentials: 'include' }, RECOVERY_TIMEOUT_MS);
    if (response.status === 404) return err('NOT_FOUND', 'Profile not found');
    if (!response.ok) return err('SYNC_ERROR', 'Failed to restore profile');
    return ok(undefined);
  } catch {
    return err('NETWORK_ERROR', 'Failed to restore profile');
  }
}
