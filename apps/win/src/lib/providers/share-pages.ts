import type { Result } from '../result';
import type { ReadShare } from '../split-channel/share-mail';
import type { Share } from '../split-channel/threshold';
import type { Page } from './types';

export const DEFAULT_MAX_SHARES = 100;

/**
 * Walks share pages through their next-page tokens: each non-empty page comes out whole; an error comes
 * out last; the walk stops at the last page or once `maxShares` have come out.
 */
export async function* walkReadShares(
  fetchPage: (pageToken?: string) => Promise<Result<Page<ReadShare>>>,
  maxShares = DEFAULT_MAX_SHARES,
): AsyncGenerator<Result<ReadShare[]>> {
  let token: string | undefined;
  let handed = 0;
  for (;;) {
    const page = await fetchPage(token);
    if (!page.ok) {
      yield page;
      return;
    }
    if (page.value.items.length > 0) {
      handed += page.value.items.length;
      yield { ok: true, value: page.value.items };
    }
    token = page.value.nextPageToken;
    if (!token || handed >= maxShares) return;
  }
}

/** The same walk with the hints dropped: pages of shares. */
export async function* walkSharePages(
  fetchPage: (pageToken?: string) => Promise<Result<Page<ReadShare>>>,
  maxShares = DEFAULT_MAX_SHARES,
): AsyncGenerator<Result<Share[]>> {
  for await (const page of walkReadShares(fetchPage, maxShares)) yield page.ok ? { ok: true, value: page.value.map((i) => i.share) } : page;
}
