import type { StoreApi, UseBoundStore } from 'zustand';
import { useDraftsStore, type Draft } from '../../stores/drafts-store';
import { useInboxStore, type FlagOverride, type InboxMessage } from '../../stores/inbox-store';
import { useLabelsStore, type Label } from '../../stores/labels-store';
import { runRestore } from '../../stores/restore-runs';
import { storeBeforeQuit } from '../before-quit';
import { fromLine, senderAddress, senderName } from '../sender-name';
import type { SecureMessage } from '../split-channel/secure-message';
import { blobDatabase, type BlobDatabase } from './blob-databases';
import {
  cacheInboxMessage,
  cacheSentMessage,
  readInboxCache,
  readSentCache,
  type CachedInboxMessage,
  type CachedSentMessage,
} from './message-cache';

export const PERSIST_DELAY_MS = 1_000;
export const CACHE_WRITE_DELAY_MS = 2_000;

type Stop = () => void;

/** A timer restarted by every call; `cancel` drops a pending run. */
export function debounce(fn: () => unknown, ms: number) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    trigger() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void fn();
      }, ms);
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
    /** Runs a waiting call now and answers what it answers (a write's promise); without one, nothing runs. */
    flush(): unknown {
      if (!timer) return undefined;
      clearTimeout(timer);
      timer = null;
      return fn();
    },
  };
}

/**
 * Restores a store once, then writes the selected part after a quiet period following each change of it.
 * Nothing is written before the store changes; errors are dropped (the next change writes again).
 */
export function persistSlice<S, D>(
  store: UseBoundStore<StoreApi<S>>,
  db: BlobDatabase<D>,
  select: (s: S) => unknown,
  toData: (s: S) => D,
  restore: (data: D) => void,
  delay = PERSIST_DELAY_MS,
  restoreName?: string,
): Stop {
  let stopped = false;
  const write = debounce(() => db.save(toData(store.getState())), delay);
  const unregister = storeBeforeQuit(() => write.flush());
  let unsubscribe: Stop = () => undefined;
  void db.load().then((loaded) => {
    if (stopped) return;
    const apply = () => {
      if (loaded.ok && loaded.value !== null) restore(loaded.value);
    };
    if (restoreName) runRestore(restoreName, apply);
    else apply();
    unsubscribe = store.subscribe((state, prev) => {
      if (select(state) !== select(prev)) write.trigger();
    });
  });
  return () => {
    stopped = true;
    unsubscribe();
    unregister();
    write.cancel();
  };
}

export const persistDrafts = (db = blobDatabase<Draft[]>('drafts')): Stop =>
  persistSlice(
    useDraftsStore,
    db,
    (s) => s.drafts,
    (s) => s.drafts,
    (drafts) => {
      if (Array.isArray(drafts)) for (const d of drafts) useDraftsStore.getState().saveDraft(d);
    },
  );

/** The restore run of the labels; the server copy of the labels waits for it. */
export const LABELS_RESTORE = 'labels';

export const persistLabels = (db = blobDatabase<Label[]>('labels')): Stop =>
  persistSlice(
    useLabelsStore,
    db,
    (s) => s.labels,
    (s) => s.labels,
    (labels) => {
      if (Array.isArray(labels)) useLabelsStore.getState().setLabels(labels);
    },
    PERSIST_DELAY_MS,
    LABELS_RESTORE,
  );

/** Only the ids of messages present and read are written; a restored id whose message never came is dropped. */
export const persistReadState = (db = blobDatabase<string[]>('readState')): Stop =>
  persistSlice(
    useInboxStore,
    db,
    (s) => s.messages,
    (s) => s.messages.filter((m) => m.isRead).map((m) => m.id),
    (ids) => {
      if (Array.isArray(ids)) useInboxStore.getState().setPersistedReadIds(ids.filter((id) => typeof id === 'string'));
    },
    PERSIST_DELAY_MS,
    'readState',
  );

/** The flags of one message that are worth keeping; null when nothing is set. */
export function flagEntry(m: InboxMessage): FlagOverride | null {
  const entry: FlagOverride = {};
  if (m.isStarred) entry.isStarred = true;
  if (m.isArchived) entry.isArchived = true;
  if (m.isSpam) entry.isSpam = true;
  if (m.isDeleted) entry.isDeleted = true;
  if (m.isSent) entry.isSent = true;
  if (m.snoozedUntil !== undefined) entry.snoozedUntil = m.snoozedUntil;
  if (m.labelIds.length > 0) entry.labelIds = m.labelIds;
  if (m.shareOrigins && m.shareOrigins.length > 0) entry.shareOrigins = m.shareOrigins;
  return Object.keys(entry).length > 0 ? entry : null;
}

export function buildFlagMap(messages: readonly InboxMessage[]): Record<string, FlagOverride> {
  const map: Record<string, FlagOverride> = {};
  for (const m of messages) {
    const entry = flagEntry(m);
    if (entry) map[m.id] = entry;
  }
  return map;
}

/** Applies stored flags to messages as they first arrive; writes a fresh map after other changes. */
export function persistFlags(db = blobDatabase<Record<string, FlagOverride>>('flags')): Stop {
  let stopped = false;
  let applying = false;
  const looked = new Set<string>();
  let stored: Record<string, FlagOverride> = {};
  const write = debounce(() => db.save(buildFlagMap(useInboxStore.getState().messages)), PERSIST_DELAY_MS);
  const unregister = storeBeforeQuit(() => write.flush());
  const applyStored = (): boolean => {
    const collected: Record<string, FlagOverride> = {};
    let any = false;
    for (const m of useInboxStore.getState().messages) {
      if (looked.has(m.id)) continue;
      looked.add(m.id);
      const entry = stored[m.id];
      if (entry) {
        collected[m.id] = entry;
        any = true;
      }
    }
    if (!any) return false;
    applying = true;
    try {
      runRestore('flags', () => useInboxStore.getState().applyFlagOverrides(collected));
    } finally {
      applying = false;
    }
    return true;
  };
  let unsubscribe: Stop = () => undefined;
  void db.load().then((loaded) => {
    if (stopped) return;
    if (loaded.ok && loaded.value && typeof loaded.value === 'object') stored = loaded.value;
    // The first run counts even with nothing stored, so tasks waiting for it can begin.
    runRestore('flags', applyStored);
    unsubscribe = useInboxStore.subscribe((state, prev) => {
      if (applying || state.messages === prev.messages) return;
      if (!applyStored()) write.trigger();
    });
  });
  return () => {
    stopped = true;
    unsubscribe();
    unregister();
    write.cancel();
  };
}

const imapRecipient = (name: string, email?: string) => ({
  name,
  channels: email ? [{ provider: 'imap' as const, email }] : [],
  securityTier: null,
  isEnterprise: false,
});

function fromCachedInbox(e: CachedInboxMessage): InboxMessage {
  // `from` is kept as "Name <address>" (a name alone in older caches): the list shows the name, a reply the address.
  const name = senderName(e.from);
  const address = senderAddress(e.from);
  const raw: SecureMessage = {
    uuid: e.uuid,
    sender: imapRecipient(name, address || undefined),
    recipients: [],
    subject: e.subject,
    body: e.body,
    contentType: e.contentType === 'text/html' ? 'text/html' : 'text/plain',
    attachments: [],
    timestamp: e.timestamp,
    messageType: 'secure',
  };
  return {
    id: e.uuid,
    type: 'secure',
    from: name,
    subject: e.subject,
    snippet: e.body,
    timestamp: e.timestamp,
    isRead: e.isRead,
    isStarred: false,
    isArchived: false,
    isSpam: false,
    isDraft: false,
    isSent: false,
    labelIds: [],
    securityTier: e.securityTier,
    ...(e.threadId ? { threadId: e.threadId } : {}),
    raw,
  };
}

function fromCachedSent(e: CachedSentMessage): InboxMessage {
  const raw: SecureMessage = {
    uuid: e.uuid,
    sender: imapRecipient('Me'),
    recipients: e.to.map((t) => imapRecipient(t, t)),
    subject: e.subject,
    body: e.body,
    contentType: 'text/plain',
    attachments: [],
    timestamp: e.timestamp,
    messageType: 'secure',
  };
  return {
    id: e.uuid,
    type: 'secure',
    from: 'Me',
    subject: e.subject,
    snippet: e.body.slice(0, 120).replace(/\r?\n/g, ' '),
    timestamp: e.timestamp,
    isRead: true,
    isStarred: false,
    isArchived: false,
    isSpam: false,
    isDraft: false,
    isSent: true,
    labelIds: [],
    securityTier: e.securityTier,
    raw,
  };
}

const secureBody = (m: InboxMessage): string => ('body' in m.raw ? m.raw.body : m.snippet);
/** The sender as the cache keeps it: the name the list shows with the address a reply goes to. */
const cachedSender = (m: InboxMessage): string => fromLine(m.from, ('sender' in m.raw ? m.raw.sender?.channels?.[0]?.email : undefined) ?? '') || m.from;

/** Loads the encrypted cache of secure messages into the inbox store, then caches each new secure message once. */
export function startSecureMessageCache(address: string): Stop {
  let stopped = false;
  const seen = new Set<string>();
  const queued = new Map<string, InboxMessage>();
  const flush = debounce(() => {
    const batch = [...queued.values()];
    queued.clear();
    void (async () => {
      for (const m of batch) {
        const subject = m.subject;
        if (m.isSent) {
          const to = 'recipients' in m.raw ? m.raw.recipients.map((r) => r.name) : [];
          await cacheSentMessage(address, { uuid: m.id, to, subject, body: secureBody(m), contentType: 'text/plain', timestamp: m.timestamp, securityTier: m.securityTier ?? 'blue', hasAttachments: false, attachmentNames: [] });
        } else if (m.securityTier) {
          await cacheInboxMessage(address, { uuid: m.id, channel: 'default', from: cachedSender(m), to: [], subject, body: secureBody(m), contentType: 'text/plain', timestamp: m.timestamp, messageType: 'secure', securityTier: m.securityTier, isRead: m.isRead, ...(m.threadId ? { threadId: m.threadId } : {}), hasAttachments: false, attachmentNames: [] });
        }
      }
    })();
  }, CACHE_WRITE_DELAY_MS);
  let unsubscribe: Stop = () => undefined;
  void (async () => {
    const [inbox, sent] = await Promise.all([readInboxCache(address), readSentCache(address)]);
    if (stopped) return;
    const restored = [...(inbox.ok ? inbox.value.map(fromCachedInbox) : []), ...(sent.ok ? sent.value.map(fromCachedSent) : [])];
    for (const m of restored) seen.add(m.id);
    if (restored.length > 0) useInboxStore.getState().addMessages(restored);
    const look = () => {
      let found = false;
      for (const m of useInboxStore.getState().messages) {
        if (m.type !== 'secure' || seen.has(m.id)) continue;
        seen.add(m.id);
        queued.set(m.id, m);
        found = true;
      }
      if (found) flush.trigger();
    };
    look();
    unsubscribe = useInboxStore.subscribe(look);
  })();
  return () => {
    stopped = true;
    unsubscribe();
    flush.cancel();
  };
}
