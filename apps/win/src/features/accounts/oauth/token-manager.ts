import type { AppError, Result } from '../../../lib/result';
import { accountKey, type ConnectedAccount } from './connected-account';
import { EXPIRY_MARGIN_MS, isExpiring, refreshTokens, type FetchFn } from './token-api';
import type { Provider } from './providers';

export const REFRESH_BACKOFF_BASE_MS = 10_000;
export const REFRESH_BACKOFF_MAX_MS = 60_000;
export const REFRESH_BACKOFF_THRESHOLD = 3;
/** setTimeout runs a longer delay at once: longer waits are cut to this. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;
/**
 * A token that is already inside the expiry margin right after its refresh (a server answering a lifetime
 * shorter than the margin) is refreshed again only after this wait, never in a loop.
 */
export const MIN_REFRESH_INTERVAL_MS = 30_000;

export type RefreshFn = (record: ConnectedAccount) => Promise<Result<ConnectedAccount>>;

export type TokenManagerOptions = {
  fetchFn?: FetchFn;
  onRefreshError?: (record: ConnectedAccount, error: AppError) => void;
  platform?: string;
  disableAutoRefresh?: boolean;
  customRefreshFn?: RefreshFn;
  now?: () => number;
};

type Failures = { count: number; lastAttempt: number };

/**
 * Keeps one token record per connected account fresh: a timer per account fires at the expiry margin, and
 * `ensureFresh` refreshes on demand. After three failed refreshes of an account further attempts wait
 * 10 s, 20 s, 40 s, then 60 s since the last one. Concurrent refreshes of one account share one request.
 * Never throws: every failure is a result record.
 */
export class TokenManager {
  private readonly tokens = new Map<string, ConnectedAccount>();
  private readonly refreshTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly refreshFailures = new Map<string, Failures>();
  private readonly inFlight = new Map<string, Promise<Result<ConnectedAccount>>>();
  private readonly fetchFn: FetchFn;
  private readonly onRefreshError: TokenManagerOptions['onRefreshError'];
  private readonly platform: string | undefined;
  private readonly disableAutoRefresh: boolean;
  private readonly customRefreshFn: RefreshFn | undefined;
  private readonly now: () => number;
  private disposed = false;

  constructor(
    private readonly serverUrl: string,
    private readonly onUpdate: (record: ConnectedAccount) => void,
    options: TokenManagerOptions | FetchFn = {},
  ) {
    const o: TokenManagerOptions = typeof options === 'function' ? { fetchFn: options } : options;
    this.fetchFn = o.fetchFn ?? ((input, init) => fetch(input, init));
    this.onRefreshError = o.onRefreshError;
    this.platform = o.platform;
    this.disableAutoRefresh = o.disableAutoRefresh ?? false;
    this.customRefreshFn = o.customRefreshFn;
    this.now = o.now ?? Date.now;
  }

  setTokens(record: ConnectedAccount): void {
    if (this.disposed) return;
    this.tokens.set(accountKey(record), record);
    this.scheduleRefresh(record);
  }

  getTokens(provider: Provider, email: string): ConnectedAccount | undefined {
    return this.tokens.get(accountKey({ provider, email }));
  }

  getAllTokens(): ConnectedAccount[] {
    return [...this.tokens.values()];
  }

  getExpiredTokens(): ConnectedAccount[] {
    return this.getAllTokens().filter((r) => isExpiring(r, EXPIRY_MARGIN_MS, this.now()));
  }

  /** Forgets the account and cancels its timer; a refresh still under way is dropped when it answers. */
  removeTokens(provider: Provider, email: string): void {
    const key = accountKey({ provider, email });
    this.tokens.delete(key);
    this.refreshFailures.delete(key);
    this.cancelTimer(key);
  }

  async ensureFresh(provider: Provider, email: string): Promise<Result<ConnectedAccount>> {
    const record = this.getTokens(provider, email);
    if (!record) {
      return { ok: false, error: { code: 'AUTH_ERROR', message: `No tokens for ${provider}:${email}`, provider, retryable: false } };
    }
    if (!isExpiring(record, EXPIRY_MARGIN_MS, this.now())) return { ok: true, value: record };
    return this.doRefresh(record);
  }

  dispose(): void {
    this.disposed = true;
    for (const key of [...this.refreshTimers.keys()]) this.cancelTimer(key);
  }

  /** Sets the account's timer at the expiry margin; a record already inside it is refreshed at once. */
  scheduleRefresh(record: ConnectedAccount, floorMs = 0): void {
    if (this.disposed || (this.disableAutoRefresh && !this.customRefreshFn)) return;
    const key = accountKey(record);
    this.cancelTimer(key);
    const delay = Math.min(Math.max(record.expiresAt - this.now() - EXPIRY_MARGIN_MS, floorMs), MAX_TIMER_DELAY_MS);
    if (delay <= 0) {
      void this.doRefresh(record);
      return;
    }
    this.refreshTimers.set(
      key,
      setTimeout(() => {
        this.refreshTimers.delete(key);
        const current = this.tokens.get(key);
        if (current) void this.doRefresh(current);
      }, delay),
    );
  }

  /** Refreshes one account, sharing a refresh already under way for it. */
  doRefresh(record: ConnectedAccount): Promise<Result<ConnectedAccount>> {
    const key = accountKey(record);
    const running = this.inFlight.get(key);
    if (running) return running;
    const failures = this.refreshFailures.get(key);
    if (failures && failures.count >= REFRESH_BACKOFF_THRESHOLD) {
      const wait = Math.min(REFRESH_BACKOFF_MAX_MS, REFRESH_BACKOFF_BASE_MS * 2 ** (failures.count - REFRESH_BACKOFF_THRESHOLD));
      if (this.now() - failures.lastAttempt < wait) {
        return Promise.resolve({
          ok: false,
          error: {
            code: 'RATE_LIMITED',
            message: `Token refresh backed off for ${key} (${failures.count} failures)`,
            provider: record.provider,
            retryable: true,
          },
        });
      }
    }
    const run = this.refreshOnce(key, record).finally(() => this.inFlight.delete(key));
    this.inFlight.set(key, run);
    return run;
  }

  private async refreshOnce(key: string, record: ConnectedAccount): Promise<Result<ConnectedAccount>> {
    let result: Result<ConnectedAccount>;
    try {
      result = this.customRefreshFn
        ? await this.customRefreshFn(record)
        : await refreshTokens(this.serverUrl, record, this.fetchFn, this.platform, this.now);
    } catch (e) {
      result = {
        ok: false,
        error: { code: 'AUTH_ERROR', message: e instanceof Error ? e.message : 'Token refresh failed', provider: record.provider, retryable: true },
      };
    }
    // An account removed while its refresh ran stays removed.
    if (this.disposed || !this.tokens.has(key)) return result;
    if (result.ok) {
      this.tokens.set(key, result.value);
      this.refreshFailures.delete(key);
      this.onUpdate(result.value);
      this.scheduleRefresh(result.value, MIN_REFRESH_INTERVAL_MS);
    } else {
      const count = (this.refreshFailures.get(key)?.count ?? 0) + 1;
      this.refreshFailures.set(key, { count, lastAttempt: this.now() });
      this.onRefreshError?.(record, result.error);
    }
    return result;
  }

  private cancelTimer(key: string): void {
    const timer = this.refreshTimers.get(key);
    if (timer !== undefined) clearTimeout(timer);
    this.refreshTimers.delete(key);
  }
}
