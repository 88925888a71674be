import { productApiUrl } from '../../../lib/api/product-api';
import { sleep, timedFetch, type FetchLike } from './timed-fetch';

export const DEVICE_TOKEN_WAITS_MS = [1_000, 2_000] as const;
export const DEVICE_TOKEN_TIMEOUT_MS = 5_000;

/**
 * The device token that authorises the sync requests of the desktop page, obtained from the product's API
 * server for a mail account's access token. One per page, shared by the three server copies; one request
 * at a time (concurrent callers share it).
 */
export class DeviceToken {
  private token: string | null = null;
  private running: Promise<boolean> | null = null;

  constructor(
    private readonly base: string,
    private readonly fetchImpl: FetchLike = (input, init) => fetch(input, init),
  ) {}

  held(): boolean {
    return this.token !== null;
  }

  clear(): void {
    this.token = null;
  }

  /** The authorisation header while a token is held, else nothing. */
  authHeaders(): Record<string, string> {
    return this.token === null ? {} : { Authorization: `Bearer ${this.token}` };
  }

  /** True when a token is held afterwards; asks the server only when none is held and an access token is given. */
  ensure(email: string, provider: string, accessToken: string): Promise<boolean> {
    if (this.token !== null) return Promise.resolve(true);
    if (!accessToken) return Promise.resolve(false);
    if (!this.running) {
      this.running = this.request(email, provider, accessToken).finally(() => {
        this.running = null;
      });
    }
    return this.running;
  }

  /**
   * Up to three attempts, 1 s and 2 s apart, each aborted after 5 s. A 401 on the first two attempts and a
   * network failure go on to the next attempt; any other unsuccessful status ends at once.
   */
  async request(email: string, provider: string, accessToken: string): Promise<boolean> {
    const url = productApiUrl('deviceToken', {}, this.base);
    if (!url.ok) return false;
    const attempts = DEVICE_TOKEN_WAITS_MS.length + 1;
    for (let attempt = 0; attempt < attempts; attempt += 1) {
      if (attempt > 0) await sleep(DEVICE_TOKEN_WAITS_MS[attempt - 1]!);
      let response: Response;
      try {
        response = await timedFetch(
          this.fetchImpl,
          url.value,
          { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email, provider, accessToken }) },
          DEVICE_TOKEN_TIMEOUT_MS,
        );
      } catch {
        continue;
      }
      if (response.status === 401) continue;
      if (!response.ok) return false;
      const body = (await response.json().catch(() => null)) as { deviceToken?: unknown } | null;
      if (typeof body?.deviceToken !== 'string' || body.deviceToken === '') return false;
      this.token = body.deviceToken;
      return true;
    }
    return false;
  }
}
