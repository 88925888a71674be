import { randomBytes } from '../random';
import type { Result } from '../result';
import type { MailAccount, MailClient, OutgoingEmail } from './types';

export type RetrySettings = { maxRetries: number; baseDelayMs: number; maxDelayMs: number; backoffMultiplier: number };
export const DEFAULT_RETRY: RetrySettings = { maxRetries: 3, baseDelayMs: 1_000, maxDelayMs: 30_000, backoffMultiplier: 2 };

/** Two random bytes read big-endian, as a fraction of 65,536. */
const jitterFraction = (): number => {
  const b = randomBytes(2);
  return ((b[0]! << 8) | b[1]!) / 65_536;
};

export const retryDelay = (attempt: number, s: RetrySettings, r = jitterFraction()): number =>
  Math.min(s.baseDelayMs * s.backoffMultiplier ** attempt + s.baseDelayMs * 0.25 * r, s.maxDelayMs);

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Runs the operation again after a growing wait while it fails with a retryable error, at most 1 + maxRetries times. */
export async function withRetry<T>(operation: () => Promise<Result<T>>, settings: RetrySettings = DEFAULT_RETRY): Promise<Result<T>> {
  for (let attempt = 0; ; attempt++) {
    const result = await operation();
    if (result.ok || !result.error.retryable || attempt >= settings.maxRetries) return result;
    await sleep(retryDelay(attempt, settings));
  }
}

export const sendWithRetry = (email: OutgoingEmail, client: MailClient, account: MailAccount): Promise<Result<string>> =>
  withRetry(() => client.sendEmail(account, email));
