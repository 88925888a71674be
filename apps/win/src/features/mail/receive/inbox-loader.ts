import type { ConnectedAccount } from '../../accounts';
import { accountKey } from '../../accounts';
import type { CachedRow } from '../../../lib/native-commands';
import { withRetry } from '../../../lib/providers';
import type { Share } from '../../../lib/split-channel/threshold';
import { useInboxStore, type InboxMessage } from '../../../stores/inbox-store';
import { useSecurityLog } from '../../../stores/security-log';
import type { MailDeps } from '../deps';
import { enrichContactFromHints } from './contact-learning';
import { cachedEntry, isDeletedEntry, rebuiltEntry, regularEntry } from './entries';
import { ShareCollector } from './share-collector';
import { sentByUser, verifySender } from './verification';

export const FIRST_CACHED_PAGE = 50;
export const EMPTY_CACHE_RETRY_MS = 10_000;
export const POLL_VISIBLE_MS = 30_000;
export const POLL_HIDDEN_MS = 60_000;
export const REGULAR_PAGE = 100;
export const SHARE_PAGE = 50;
export const OLDER_SHARES = 100;
export const OLDER_SHARES_MORE = 500;
export const FAILED_POLLS_BEFORE_WARNING = 3;
/** Share mails already read are not fetched again; the memory of them is bounded. */
const MAX_SEEN_SHARE_IDS = 20_000;

export const LOADER_TEXTS = {
  sessionExpired: (email: string) => `Session expired for ${email}. Please reconnect.`,
  connectionTrouble: 'Having trouble connecting. Retrying automatically.',
};

type Outcome = { failed: boolean; rateLimited: boolean; entries: InboxMessage[] };

/**
 * The receiving half of split-channel mail, one per page: shows the native cache, then polls every
 * account for share mails and regular mail, rebuilds and verifies messages, and fills the inbox store.
 */
export class InboxLoader {
  readonly collector: ShareCollector;
  private deleted = new Set<string>();
  private readonly revokedNotified = new Set<string>();
  private failedPolls = 0;
  /** Share sets whose rebuild failed; logged once and tried again only when a new share joins. */
  private readonly failedSets = new Set<string>();
  private readonly seenShareIds = new Map<string, Set<string>>();
  private olderRunning = false;
  private olderReachedLimit = false;
  private cacheTimer: ReturnType<typeof setTimeout> | null = null;
  olderSharesLoaded = false;
  hasMoreOlderShares = false;

  constructor(
    private readonly deps: MailDeps,
    private readonly onReconstructed: (entries: InboxMessage[]) => void = () => undefined,
  ) {
    this.collector = new ShareCollector(deps.now);
  }

  dispose(): void {
    if (this.cacheTimer) clearTimeout(this.cacheTimer);
    this.cacheTimer = null;
  }

  /** Desktop start: the cached first page at once (asked again once after 10 s when empty) and the deleted ids. */
  async loadCached(): Promise<void> {
    if (!this.deps.desktop) return;
    // The rows were checked by the bridge's parser (lib/native-records.ts).
    const add = (rows: CachedRow[]) => {
      const entries = rows.map(cachedEntry).filter((e): e is InboxMessage => e !== null);
      if (entries.length > 0) useInboxStore.getState().addMessages(this.withoutDeleted(entries));
    };
    const ask = () => this.deps.native.getCachedInbox().then((r) => (Array.isArray(r) ? r : []), () => [] as CachedRow[]);
    const [rows, deleted] = await Promise.all([ask(), this.deps.native.getDeletedMessageIds().then((d) => (Array.isArray(d) ? d : []), () => [] as string[])]);
    this.deleted = new Set(deleted.filter((d): d is string => typeof d === 'string'));
    if (rows.length > 0) add(rows);
    else this.cacheTimer = setTimeout(() => void ask().then(add), EMPTY_CACHE_RETRY_MS);
  }

  private withoutDeleted(entries: InboxMessage[]): InboxMessage[] {
    return this.deleted.size === 0 ? entries : entries.filter((e) => !isDeletedEntry(e, this.deleted));
  }

  private seen(account: ConnectedAccount): Set<string> {
    const key = accountKey(account);
    let set = this.seenShareIds.get(key);
    if (!set) this.seenShareIds.set(key, (set = new Set()));
    return set;
  }

  private logFailure(uuid: string, code: string, message: string): void {
    useSecurityLog.getState().logEvent({ type: code === 'HMAC_FAILURE' ? 'hmac_failure' : 'reconstruction_anomaly', timestamp: this.deps.now(), uuid, details: message });
  }

  /** Rebuilds every ready message; `learn` runs contact learning for verified ones. */
  async rebuildReady(learn: boolean): Promise<InboxMessage[]> {
    const entries: InboxMessage[] = [];
    for (const uuid of this.collector.getReadyUuids()) {
      const setKey = this.collector.shareSetKey(uuid);
      if (this.failedSets.has(setKey)) continue;
      const origins: Share[] = this.collector.getShares(uuid);
      const rebuilt = await this.collector.reconstruct(uuid);
      if (!rebuilt.ok) {
        if (this.collector.isReconstructed(uuid)) continue;
        this.failedSets.add(setKey);
        this.logFailure(uuid, rebuilt.error.code, rebuilt.error.message);
        continue;
      }
      const { message, used, hints } = rebuilt.value;
      const verification = verifySender(message, hints, used.length);
      if (!verification.verified) {
        this.logFailure(uuid, 'SENDER_MISMATCH', `Shares came from ${verification.fromAddresses.join(', ') || 'unknown addresses'}, not from the sender's addresses`);
      }
      const own = sentByUser(verification, this.deps.accounts().map((a) => a.email));
      entries.push(rebuiltEntry(message, used, origins, verification, own));
      // Her own addresses are no contact to learn.
      if (learn && !own && this.deps.desktop && verification.verified && hints[0]) {
        void enrichContactFromHints(
          {
            uuid,
            senderAddress: hints[0].providerFromAddress,
            hintedAddresses: hints.flatMap((h) => h.senderAddresses ?? []),
            trustedAddresses: verification.fromAddresses,
          },
          this.deps,
        ).catch(() => undefined);
      }
    }
    return entries;
  }

  private async pollAccount(account: ConnectedAccount, isPrimary: boolean): Promise<Outcome> {
    const fresh = await withRetry(() => this.deps.ensureFresh(account));
    if (!fresh.ok) {
      if (fresh.error.code === 'TOKEN_REVOKED' && !this.revokedNotified.has(accountKey(account))) {
        this.revokedNotified.add(accountKey(account));
        this.deps.forgetSession(account);
        this.deps.toast('error', LOADER_TEXTS.sessionExpired(account.email), 0, { label: 'Reconnect', onAction: () => this.deps.reconnect(account.provider) });
      }
      return { failed: true, rateLimited: fresh.error.code === 'RATE_LIMITED', entries: [] };
    }
    const client = this.deps.adapters.get(account.provider);
    const entries: InboxMessage[] = [];
    try {
      const seen = this.seen(account);
      const page = await client.fetchShares(fresh.value, { maxResults: SHARE_PAGE, skipIds: seen });
      if (page.ok) {
        for (const item of page.value.items) {
          this.collector.addShareWithHints(item);
          if (item.share.providerMessageId && seen.size < MAX_SEEN_SHARE_IDS) seen.add(item.share.providerMessageId);
        }
        const rebuilt = await this.rebuildReady(true);
        if (rebuilt.length > 0) {
          useInboxStore.getState().addMessages(this.withoutDeleted(rebuilt));
          this.onReconstructed(rebuilt);
          entries.push(...rebuilt);
        }
      }
      const list = await client.fetchEmails(fresh.value, { maxResults: REGULAR_PAGE });
      if (list.ok) {
        entries.push(...list.value.items.map((mail) => ({ ...regularEntry(mail), accountEmail: account.email })));
        if (isPrimary) useInboxStore.getState().setFolderToken('inbox', list.value.nextPageToken ?? null);
      }
      return { failed: false, rateLimited: false, entries };
    } catch {
      return { failed: true, rateLimited: false, entries };
    }
  }

  /** One poll of every account, side by side; gives the entries put into the inbox store. */
  async poll(): Promise<InboxMessage[]> {
    const accounts = this.deps.accounts();
    const primary = this.deps.primary();
    const store = useInboxStore.getState();
    store.setLoading(true);
    try {
      const outcomes = await Promise.all(accounts.map((a) => this.pollAccount(a, a === primary)));
      if (outcomes.length > 0 && outcomes.every((o) => o.failed)) {
        this.failedPolls++;
        if (this.failedPolls >= FAILED_POLLS_BEFORE_WARNING && !outcomes.every((o) => o.rateLimited)) this.deps.toast('warning', LOADER_TEXTS.connectionTrouble);
      } else {
        this.failedPolls = 0;
      }
      const entries = this.withoutDeleted(outcomes.flatMap((o) => o.entries));
      useInboxStore.getState().addMessages(entries);
      return entries;
    } finally {
      useInboxStore.getState().setLoading(false);
    }
  }

  /** The next page of the primary account's regular mail. */
  async fetchNextPage(): Promise<void> {
    const store = useInboxStore.getState();
    const token = store.folderTokens.inbox;
    const primary = this.deps.primary();
    if (!token || store.folderFetching.inbox || !primary) return;
    store.setFolderFetching('inbox', true);
    try {
      const fresh = await this.deps.ensureFresh(primary);
      if (!fresh.ok) return;
      const list = await this.deps.adapters.get(primary.provider).fetchEmails(fresh.value, { maxResults: REGULAR_PAGE, pageToken: token });
      if (!list.ok) return;
      useInboxStore.getState().addMessages(this.withoutDeleted(list.value.items.map((mail) => ({ ...regularEntry(mail), accountEmail: primary.email }))));
      useInboxStore.getState().setFolderToken('inbox', list.value.nextPageToken ?? null);
    } finally {
      useInboxStore.getState().setFolderFetching('inbox', false);
    }
  }

  /** Walks older share mails of every account (100, or 500 after a run that hit its limit) and rebuilds what is ready. */
  async fetchOlderShares(): Promise<void> {
    if (this.olderRunning) return;
    this.olderRunning = true;
    try {
      const limit = this.olderReachedLimit ? OLDER_SHARES_MORE : OLDER_SHARES;
      let found = 0;
      for (const account of this.deps.accounts()) {
        const fresh = await this.deps.ensureFresh(account);
        if (!fresh.ok) continue;
        const collected = await this.collector.collectAllShares(this.deps.adapters.get(account.provider), fresh.value, { maxShares: limit });
        if (collected.ok) found += collected.value.sharesFound;
      }
      const rebuilt = await this.rebuildReady(false);
      if (rebuilt.length > 0) {
        useInboxStore.getState().addMessages(this.withoutDeleted(rebuilt));
        this.onReconstructed(rebuilt);
      }
      this.olderReachedLimit = found >= limit;
      this.hasMoreOlderShares = found >= limit;
      this.olderSharesLoaded = true;
    } finally {
      this.olderRunning = false;
    }
  }
}
