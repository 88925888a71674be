import { walkReadShares, type MailAccount, type MailClient, type FetchOptions } from '../../../lib/providers';
import { err, type Result } from '../../../lib/result';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import type { ReadShare, ShareHints } from '../../../lib/split-channel/share-mail';
import { combineShares, type Share } from '../../../lib/split-channel/threshold';

export type ShareGroup = {
  uuid: string;
  threshold: number;
  totalShares: number;
  /** By index, in the order they arrived. */
  shares: Map<number, Share>;
  /** The hints of each share's own mail, by index. */
  hints: Map<number, ShareHints>;
  firstSeen: number;
};

/** At most this many k-subsets of one group are tried before a rebuild is reported as failed. */
export const MAX_SUBSET_TRIES = 20;

/** A rebuilt message with the shares it was made from. */
export type Rebuilt = { message: SecureMessage; used: Share[]; hints: ShareHints[] };

/** The k-element index subsets of 0..size-1 in lexicographic order, at most `limit` of them. */
export function kSubsets(size: number, k: number, limit: number): number[][] {
  const out: number[][] = [];
  const pick: number[] = [];
  const walk = (start: number) => {
    if (out.length >= limit) return;
    if (pick.length === k) {
      out.push([...pick]);
      return;
    }
    for (let i = start; i <= size - (k - pick.length) && out.length < limit; i++) {
      pick.push(i);
      walk(i + 1);
      pick.pop();
    }
  };
  if (k > 0 && k <= size) walk(0);
  return out;
}

/** Gathers shares by message UUID across accounts and rebuilds a message once k of them are in. */
export class ShareCollector {
  private readonly groups = new Map<string, ShareGroup>();
  private readonly reconstructed = new Set<string>();
  private readonly firstHints = new Map<string, ShareHints>();

  constructor(private readonly now: () => number = Date.now) {}

  /** True when the share made its group complete. Shares of rebuilt messages, or that disagree with their group, are ignored. */
  addShare(share: Share, hints?: ShareHints): boolean {
    if (this.reconstructed.has(share.uuid)) return false;
    let group = this.groups.get(share.uuid);
    if (!group) {
      group = { uuid: share.uuid, threshold: share.threshold, totalShares: share.totalShares, shares: new Map(), hints: new Map(), firstSeen: this.now() };
      this.groups.set(share.uuid, group);
    }
    if (share.threshold !== group.threshold || share.totalShares !== group.totalShares || group.shares.has(share.index)) return false;
    group.shares.set(share.index, share);
    if (hints) group.hints.set(share.index, hints);
    return group.shares.size >= group.threshold;
  }

  addShareWithHints({ share, hints }: ReadShare): boolean {
    if (!this.firstHints.has(share.uuid) && !this.reconstructed.has(share.uuid)) this.firstHints.set(share.uuid, hints);
    return this.addShare(share, hints);
  }

  getHintsForUuid(uuid: string): ShareHints | undefined {
    return this.firstHints.get(uuid);
  }

  getReadyUuids(): string[] {
    return [...this.groups.values()].filter((g) => g.shares.size >= g.threshold).map((g) => g.uuid);
  }

  getShares(uuid: string): Share[] {
    const group = this.groups.get(uuid);
    return group && group.shares.size >= group.threshold ? [...group.shares.values()] : [];
  }

  getPending(uuid: string): ShareGroup | undefined {
    return this.groups.get(uuid);
  }

  /** The indices a group holds, as a key: a failed rebuild is only worth trying again when it changes. */
  shareSetKey(uuid: string): string {
    const group = this.groups.get(uuid);
    return group ? `${uuid}:${[...group.shares.keys()].sort((a, b) => a - b).join(',')}` : uuid;
  }

  /**
   * Rebuilds a complete group. When the first k shares fail (a forged or damaged share among them), other
   * k-subsets are tried, at most `MAX_SUBSET_TRIES` in all; the first failure is reported when none works.
   * Success drops the group and marks the UUID rebuilt; failure keeps the group.
   */
  async reconstruct(uuid: string): Promise<Result<Rebuilt>> {
    const group = this.groups.get(uuid);
    if (!group || group.shares.size < group.threshold) return err('INSUFFICIENT_SHARES', `Not enough shares for UUID ${uuid}`);
    const ordered = [...group.shares.entries()];
    let firstFailure: Result<Rebuilt> | null = null;
    for (const subset of kSubsets(ordered.length, group.threshold, MAX_SUBSET_TRIES)) {
      const picked = subset.map((i) => ordered[i]!);
      const used = picked.map(([, s]) => s);
      const rebuilt = await combineShares(used);
      if (rebuilt.ok) {
        this.reconstructed.add(uuid);
        this.groups.delete(uuid);
        const hints = picked.map(([index]) => group.hints.get(index)).filter((h): h is ShareHints => h !== undefined);
        return { ok: true, value: { message: rebuilt.value, used, hints } };
      }
      firstFailure ??= rebuilt;
    }
    return firstFailure ?? err('INSUFFICIENT_SHARES', `Not enough shares for UUID ${uuid}`);
  }

  isReconstructed(uuid: string): boolean {
    return this.reconstructed.has(uuid);
  }

  get pendingCount(): number {
    return this.groups.size;
  }

  pruneStale(maxAgeMs: number): number {
    const cutoff = this.now() - maxAgeMs;
    let dropped = 0;
    for (const [uuid, group] of this.groups) {
      if (group.firstSeen < cutoff) {
        this.groups.delete(uuid);
        dropped++;
      }
    }
    return dropped;
  }

  /** Reads one page of share mails and adds them with their hints; gives the number read. */
  async pollProvider(client: MailClient, account: MailAccount, options: FetchOptions = {}): Promise<Result<number>> {
    const page = await client.fetchShares(account, options);
    if (!page.ok) return page;
    for (const item of page.value.items) this.addShareWithHints(item);
    return { ok: true, value: page.value.items.length };
  }

  /**
   * Walks the older share pages; gives the shares found and how many messages became ready. The hints are
   * kept: without the shares' From addresses an older message could never be verified.
   */
  async collectAllShares(client: MailClient, account: MailAccount, options: { maxShares?: number } = {}): Promise<Result<{ sharesFound: number; messagesReady: number }>> {
    const readyBefore = new Set(this.getReadyUuids());
    let sharesFound = 0;
    const pages = walkReadShares((pageToken) => client.fetchShares(account, { maxResults: 50, ...(pageToken ? { pageToken } : {}) }), options.maxShares);
    for await (const page of pages) {
      if (!page.ok) return page;
      sharesFound += page.value.length;
      for (const item of page.value) this.addShareWithHints(item);
    }
    const messagesReady = this.getReadyUuids().filter((u) => !readyBefore.has(u)).length;
    return { ok: true, value: { sharesFound, messagesReady } };
  }
}
