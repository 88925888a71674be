import { productApiUrl, REQUEST_TIMEOUT_MS, type ProductService } from '../../../lib/api/product-api';
import { err, ok, type Result } from '../../../lib/result';
import type { DeviceToken } from './device-token';
import { sleep, timedFetch, type FetchLike } from './timed-fetch';

export type CopyKind = 'profile' | 'contacts' | 'labels';

/** A sync request's outcome: the server's JSON on success, the status otherwise, null when no answer came. */
export type SyncAnswer = { ok: true; data: unknown } | { ok: false; status: number } | null;

export const RETRY_WAITS_MS = [1_000, 2_000] as const;
export const RETRY_ATTEMPT_TIMEOUT_MS = 10_000;

const SERVICES: Record<CopyKind, { get: ProductService; put: ProductService; del?: ProductService }> = {
  profile: { get: 'getProfile', put: 'putProfile', del: 'deleteProfile' },
  contacts: { get: 'getContacts', put: 'putContacts', del: 'deleteContacts' },
  labels: { get: 'getLabels', put: 'putLabels' },
};

/** The `/sync/*` services of the product's API server, authorised by the page's device token and cookies. */
export class SyncApi {
  constructor(
    private readonly base: string,
    readonly token: DeviceToken,
    private readonly fetchImpl: FetchLike = (input, init) => fetch(input, init),
  ) {}

  /**
   * Up to three attempts, each aborted after 10 s; only an attempt that got no answer is repeated, 1 s
   * after the first and 2 s after the second. Any answer, whatever its status, is returned at once.
   */
  async fetchWithRetry(url: string, init: RequestInit): Promise<Response> {
    for (let attempt = 0; ; attempt += 1) {
      try {
        return await timedFetch(this.fetchImpl, url, init, RETRY_ATTEMPT_TIMEOUT_MS);
      } catch (error) {
        if (attempt >= RETRY_WAITS_MS.length) throw error;
        await sleep(RETRY_WAITS_MS[attempt]!);
      }
    }
  }

  private async send(kind: CopyKind, service: ProductService, body?: unknown): Promise<SyncAnswer> {
    const url = productApiUrl(service, {}, this.base);
    if (!url.ok) return null;
    const init: RequestInit = {
      method: service === SERVICES[kind].get ? 'GET' : service === SERVICES[kind].put ? 'PUT' : 'DELETE',
      headers: { ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...this.token.authHeaders() },
      body: body !== undefined ? JSON.stringify(body) : null,
      credentials: 'include',
    };
    try {
      // The profile is the copy a second installation needs first: it alone rides out network failures.
      const response = kind === 'profile' ? await this.fetchWithRetry(url.value, init) : await timedFetch(this.fetchImpl, url.value, init, REQUEST_TIMEOUT_MS);
      if (!response.ok) return { ok: false, status: response.status };
      const text = await response.text();
      return { ok: true, data: text === '' ? null : (JSON.parse(text) as unknown) };
    } catch {
      return null;
    }
  }

  download(kind: CopyKind): Promise<SyncAnswer> {
    return this.send(kind, SERVICES[kind].get);
  }

  upload(kind: CopyKind, encryptedBlob: string, version: number): Promise<SyncAnswer> {
    return this.send(kind, SERVICES[kind].put, { encryptedBlob, version });
  }

  /** Deletes the profile copy; a missing copy is no failure. */
  async deleteProfile(): Promise<Result<void>> {
    const url = productApiUrl('deleteProfile', {}, this.base);
    if (!url.ok) return url;
    try {
      const response = await this.fetchWithRetry(url.value, { method: 'DELETE', headers: this.token.authHeaders(), credentials: 'include' });
      if (response.ok || response.status === 404) return ok(undefined);
      const body = (await response.json().catch(() => null)) as { error?: { message?: unknown } } | null;
      const message = typeof body?.error?.message === 'string' ? body.error.message : `Delete failed (${response.status})`;
      return err('SYNC_ERROR', message);
    } catch {
      return err('NETWORK_ERROR', 'Delete failed (network)');
    }
  }

  /** Deletes the contacts copy; answers whether it is gone (a missing copy counts), callers may ignore it. */
  async deleteContacts(): Promise<boolean> {
    const answer = await this.send('contacts', 'deleteContacts');
    return answer !== null && (answer.ok || answer.status === 404);
  }
}

/** The version an answer carries, when it carries one. */
export const versionOf = (data: unknown): number | null => {
  const v = (data as { version?: unknown } | null)?.version;
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null;
};
