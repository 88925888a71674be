import { create } from 'zustand';
import type { SecureMessage } from '../lib/split-channel/secure-message';

export type Provider = 'gmail' | 'outlook' | 'yahoo';
export type SecurityTier = 'blue' | 'green' | null;

/** A regular mail as the provider clients hand it over. */
export type RegularMail = {
  id: string;
  provider: Provider;
  /** The provider's own id, for native flag commands; `id` may carry the page's "reg-{provider}-" form. */
  providerId?: string;
  cc?: string[];
  threadId?: string;
  unsubscribeUrl?: string;
  from: string;
  to: string[];
  subject: string;
  body: string;
  bodyHtml?: string;
  contentType: string;
  /** `data`: the file's bytes, present once the provider client has fetched them. */
  attachments: Array<{ filename: string; mimeType: string; size?: number; data?: Uint8Array | number[] | string }>;
  timestamp: number;
  labels: string[];
  isRead: boolean;
};

export type ShareOrigin = { provider: string; messageId: string };

export type InboxMessage = {
  id: string;
  type: 'secure' | 'regular';
  from: string;
  subject: string;
  snippet: string;
  timestamp: number;
  isRead: boolean;
  isStarred: boolean;
  isArchived: boolean;
  isSpam: boolean;
  isDraft: boolean;
  isSent: boolean;
  isDeleted?: boolean;
  snoozedUntil?: number;
  labelIds: string[];
  securityTier: SecurityTier;
  threadId?: string;
  shareOrigins?: ShareOrigin[];
  /** Rebuilt secure messages: true only when every share came from an address the sender named. */
  verified?: boolean;
  /** Rebuilt secure messages: the provider From addresses of the shares used (shown when not verified). */
  shareFromAddresses?: string[];
  /** Sent secure messages whose shares wait until the recipient joins. */
  held?: boolean;
  unsubscribeUrl?: string;
  /** The connected account that received the message, when the loader knows it. */
  accountEmail?: string;
  raw: RegularMail | SecureMessage;
};

export type FlagOverride = Partial<
  Pick<InboxMessage, 'isStarred' | 'isArchived' | 'isSpam' | 'isDeleted' | 'isSent' | 'snoozedUntil' | 'labelIds' | 'shareOrigins'>
>;

/** What the compose window starts from: a message it replies to or forwards, or the address of a mail link. */
export type ReplyContext = {
  from: string;
  subject: string;
  body: string;
  cc?: string[];
  threadId?: string;
  messageId?: string;
  isForward?: boolean;
  /** A mailto link: a new message to that address, not a reply to it. */
  isMailLink?: boolean;
};

type InboxFields = {
  messages: InboxMessage[];
  selectedId: string | null;
  isLoading: boolean;
  isFetchingMore: boolean;
  folderTokens: Record<string, string | null>;
  folderFetching: Record<string, boolean>;
  isComposeOpen: boolean;
  replyContext: ReplyContext | null;
  isSidebarOpen: boolean;
  showMessagePane: boolean;
  inboxFilter: string;
  sortField: string;
  sortDirection: 'asc' | 'desc';
  pageSize: number;
  visibleCount: number;
  selectedIds: Set<string>;
  filterByLabel: string | null;
  priorityScores: Record<string, number>;
  showPriorityOnly: boolean;
  nextPageToken: string | null;
  persistedReadIds: Set<string>;
};

export type InboxStore = InboxFields & {
  setMessages(list: InboxMessage[]): void;
  addMessages(list: InboxMessage[]): void;
  setPersistedReadIds(ids: Iterable<string>): void;
  selectMessage(id: string | null): void;
  markAsRead(id: string): void;
  markAsUnread(id: string): void;
  toggleStar(id: string): void;
  archiveMessage(id: string): void;
  unarchiveMessage(id: string): void;
  markAsSpam(id: string): void;
  unmarkAsSpam(id: string): void;
  snoozeMessage(id: string, until: number): void;
  unsnoozeMessage(id: string): void;
  deleteMessage(id: string): void;
  toggleSelection(id: string): void;
  selectAll(ids: string[]): void;
  clearSelection(): void;
  bulkStar(): void;
  bulkArchive(): void;
  bulkDelete(): void;
  bulkMarkRead(): void;
  applyLabel(id: string, labelId: string): void;
  removeLabel(id: string, labelId: string): void;
  removeLabelFromAllMessages(labelId: string): void;
  applyFlagOverrides(map: Record<string, FlagOverride>): void;
  updateMessage(id: string, raw: InboxMessage['raw']): void;
  setComposeOpen(open: boolean, replyContext?: ReplyContext | null): void;
  loadMore(): void;
  resetPagination(): void;
  setSortField(field: string): void;
  setSortDirection(direction: 'asc' | 'desc'): void;
  setFilterByLabel(labelId: string | null): void;
  setNextPageToken(token: string | null): void;
  setFetchingMore(v: boolean): void;
  setFolderToken(folder: string, token: string | null): void;
  setFolderFetching(folder: string, v: boolean): void;
  setPriorityScore(id: string, score: number): void;
  setShowPriorityOnly(v: boolean): void;
  setInboxFilter(filter: string): void;
  setLoading(v: boolean): void;
  setSidebarOpen(v: boolean): void;
  setShowMessagePane(v: boolean): void;
  clear(): void;
};

const INITIAL_VISIBLE = 50;

const initialFields = (): InboxFields => ({
  messages: [],
  selectedId: null,
  isLoading: false,
  isFetchingMore: false,
  folderTokens: {},
  folderFetching: {},
  isComposeOpen: false,
  replyContext: null,
  isSidebarOpen: false,
  showMessagePane: false,
  inboxFilter: 'inbox',
  sortField: 'date',
  sortDirection: 'desc',
  pageSize: 50,
  visibleCount: INITIAL_VISIBLE,
  selectedIds: new Set(),
  filterByLabel: null,
  priorityScores: {},
  showPriorityOnly: false,
  nextPageToken: null,
  persistedReadIds: new Set(),
});

/** Merge of one incoming message into the stored one with the same id. */
function merge(stored: InboxMessage, incoming: InboxMessage): InboxMessage {
  if (stored.type !== incoming.type) return stored;
  const kept = {
    isArchived: stored.isArchived,
    isSpam: stored.isSpam,
    isDeleted: stored.isDeleted,
    labelIds: stored.labelIds,
    snoozedUntil: stored.snoozedUntil,
  };
  if (stored.type === 'secure') {
    const better =
      incoming.snippet.length > stored.snippet.length ||
      (stored.subject.includes('undefined') && !incoming.subject.includes('undefined'));
    return better ? { ...incoming, ...kept, isRead: stored.isRead, isStarred: stored.isStarred } : stored;
  }
  // A reload brings the cached preview again: a whole body fetched meanwhile (and its files) stays.
  const raw = fullerMail(stored.raw as RegularMail, incoming.raw as RegularMail) ? stored.raw : incoming.raw;
  return { ...incoming, ...kept, raw, isRead: stored.isRead || incoming.isRead, isStarred: stored.isStarred || incoming.isStarred };
}

/** Whether `a` holds more of the mail than `b`: a longer body, an HTML body or files that `b` lacks. */
function fullerMail(a: RegularMail, b: RegularMail): boolean {
  const files = (m: RegularMail) => m.attachments?.length ?? 0;
  const size = (m: RegularMail) => (m.body ?? '').length + (m.bodyHtml ?? '').length;
  return files(a) > files(b) || size(a) > size(b);
}

/**
 * The ids of a list the merge made: each message by its id, and the messages of each thread id in the list's
 * order. The rows look a thread's members up here instead of walking every message again.
 */
export type MessageIndex = { byId: ReadonlyMap<string, InboxMessage>; byThreadId: ReadonlyMap<string, readonly InboxMessage[]> };
const indexes = new WeakMap<readonly InboxMessage[], MessageIndex>();

/** The index of a list made by `mergeMessages`; none for a list made any other way. */
export const messageIndex = (list: readonly InboxMessage[]): MessageIndex | undefined => indexes.get(list);

const stillUnread = (msg: InboxMessage, readIds: ReadonlySet<string>) => (readIds.size > 0 && readIds.has(msg.id) && !msg.isRead ? { ...msg, isRead: true } : msg);

/**
 * Into an empty list: each id once, as the general merge leaves them, with one step per message instead of
 * a lookup and then a store. None when two share an id (the general merge combines those).
 */
function intoEmpty(incoming: readonly InboxMessage[], readIds: ReadonlySet<string>): Map<string, InboxMessage> | null {
  const byId = new Map<string, InboxMessage>();
  for (const msg of incoming) byId.set(msg.id, stillUnread(msg, readIds));
  return byId.size === incoming.length ? byId : null;
}

export function mergeMessages(current: InboxMessage[], incoming: InboxMessage[], readIds: ReadonlySet<string>): InboxMessage[] {
  let byId = current.length === 0 ? intoEmpty(incoming, readIds) : null;
  if (!byId) {
    byId = new Map(current.map((m) => [m.id, m]));
    for (const msg of incoming) {
      const stored = byId.get(msg.id);
      byId.set(msg.id, stored ? merge(stored, msg) : stillUnread(msg, readIds));
    }
  }
  const list = [...byId.values()];
  // Mail comes newest first (the cache's page, a provider's list): the sort would find nothing to move.
  let ordered = true;
  for (let i = 1; i < list.length && ordered; i += 1) ordered = list[i - 1]!.timestamp >= list[i]!.timestamp;
  if (!ordered) list.sort((a, b) => b.timestamp - a.timestamp);
  const byThreadId = new Map<string, InboxMessage[]>();
  for (const m of list) {
    if (!m.threadId) continue;
    const members = byThreadId.get(m.threadId);
    if (members) members.push(m);
    else byThreadId.set(m.threadId, [m]);
  }
  indexes.set(list, { byId, byThreadId });
  return list;
}

export const useInboxStore = create<InboxStore>()((set, get) => {
  /** Replaces the listed messages by changed copies; the others keep their identity. */
  const update = (ids: ReadonlySet<string> | string, change: (m: InboxMessage) => InboxMessage) => {
    const has = typeof ids === 'string' ? (id: string) => id === ids : (id: string) => ids.has(id);
    set((s) => ({ messages: s.messages.map((m) => (has(m.id) ? change(m) : m)) }));
  };
  const withReadIds = (ids: Iterable<string>) => {
    const next = new Set(get().persistedReadIds);
    for (const id of ids) next.add(id);
    return next;
  };

  return {
    ...initialFields(),
    setMessages: (messages) => set({ messages }),
    addMessages: (list) => set((s) => ({ messages: mergeMessages(s.messages, list, s.persistedReadIds) })),
    setPersistedReadIds: (ids) => {
      const persistedReadIds = new Set(ids);
      set({ persistedReadIds });
      update(persistedReadIds, (m) => (m.isRead ? m : { ...m, isRead: true }));
    },
    selectMessage: (selectedId) => set({ selectedId, showMessagePane: selectedId !== null }),
    markAsRead: (id) => {
      set({ persistedReadIds: withReadIds([id]) });
      update(id, (m) => ({ ...m, isRead: true }));
    },
    markAsUnread: (id) => {
      const persistedReadIds = new Set(get().persistedReadIds);
      persistedReadIds.delete(id);
      set({ persistedReadIds });
      update(id, (m) => ({ ...m, isRead: false }));
    },
    toggleStar: (id) => update(id, (m) => ({ ...m, isStarred: !m.isStarred })),
    archiveMessage: (id) => update(id, (m) => ({ ...m, isArchived: true })),
    unarchiveMessage: (id) => update(id, (m) => ({ ...m, isArchived: false })),
    markAsSpam: (id) => update(id, (m) => ({ ...m, isSpam: true })),
    unmarkAsSpam: (id) => update(id, (m) => ({ ...m, isSpam: false })),
    snoozeMessage: (id, until) => update(id, (m) => ({ ...m, snoozedUntil: until })),
    unsnoozeMessage: (id) =>
      update(id, (m) => {
        const { snoozedUntil: _dropped, ...rest } = m;
        return rest;
      }),
    deleteMessage: (id) => {
      update(id, (m) => ({ ...m, isDeleted: true }));
      if (get().selectedId === id) set({ selectedId: null, showMessagePane: false });
    },
    toggleSelection: (id) =>
      set((s) => {
        const selectedIds = new Set(s.selectedIds);
        if (!selectedIds.delete(id)) selectedIds.add(id);
        return { selectedIds };
      }),
    selectAll: (ids) => set({ selectedIds: new Set(ids) }),
    clearSelection: () => set({ selectedIds: new Set() }),
    bulkStar: () => {
      update(get().selectedIds, (m) => ({ ...m, isStarred: true }));
      set({ selectedIds: new Set() });
    },
    bulkArchive: () => {
      update(get().selectedIds, (m) => ({ ...m, isArchived: true }));
      set({ selectedIds: new Set() });
    },
    bulkDelete: () => {
      update(get().selectedIds, (m) => ({ ...m, isDeleted: true }));
      set({ selectedIds: new Set() });
    },
    bulkMarkRead: () => {
      const ids = get().selectedIds;
      set({ persistedReadIds: withReadIds(ids) });
      update(ids, (m) => ({ ...m, isRead: true }));
      set({ selectedIds: new Set() });
    },
    applyLabel: (id, labelId) =>
      update(id, (m) => (m.labelIds.includes(labelId) ? m : { ...m, labelIds: [...m.labelIds, labelId] })),
    removeLabel: (id, labelId) => update(id, (m) => ({ ...m, labelIds: m.labelIds.filter((l) => l !== labelId) })),
    removeLabelFromAllMessages: (labelId) =>
      set((s) => ({
        messages: s.messages.map((m) => (m.labelIds.includes(labelId) ? { ...m, labelIds: m.labelIds.filter((l) => l !== labelId) } : m)),
      })),
    applyFlagOverrides: (map) => {
      const ids = new Set(get().messages.filter((m) => map[m.id] !== undefined).map((m) => m.id));
      if (ids.size === 0) return;
      update(ids, (m) => {
        const o = map[m.id]!;
        const next = { ...m };
        for (const key of ['isStarred', 'isArchived', 'isSpam', 'isDeleted', 'isSent', 'snoozedUntil', 'labelIds', 'shareOrigins'] as const) {
          if (o[key] !== undefined) (next as Record<string, unknown>)[key] = o[key];
        }
        return next;
      });
    },
    updateMessage: (id, raw) => update(id, (m) => ({ ...m, raw })),
    setComposeOpen: (isComposeOpen, replyContext = null) =>
      set({ isComposeOpen, replyContext: isComposeOpen ? replyContext : null }),
    loadMore: () => set((s) => ({ visibleCount: s.visibleCount + s.pageSize })),
    resetPagination: () => set({ visibleCount: INITIAL_VISIBLE }),
    setSortField: (sortField) => set({ sortField }),
    setSortDirection: (sortDirection) => set({ sortDirection }),
    setFilterByLabel: (filterByLabel) => set({ filterByLabel }),
    setNextPageToken: (nextPageToken) => set({ nextPageToken }),
    setFetchingMore: (isFetchingMore) => set({ isFetchingMore }),
    setFolderToken: (folder, token) => set((s) => ({ folderTokens: { ...s.folderTokens, [folder]: token } })),
    setFolderFetching: (folder, v) => set((s) => ({ folderFetching: { ...s.folderFetching, [folder]: v } })),
    setPriorityScore: (id, score) => set((s) => ({ priorityScores: { ...s.priorityScores, [id]: score } })),
    setShowPriorityOnly: (showPriorityOnly) => set({ showPriorityOnly }),
    setInboxFilter: (inboxFilter) => set({ inboxFilter }),
    setLoading: (isLoading) => set({ isLoading }),
    setSidebarOpen: (isSidebarOpen) => set({ isSidebarOpen }),
    setShowMessagePane: (showMessagePane) => set({ showMessagePane }),
    clear: () =>
      set({
        messages: [],
        selectedIds: new Set(),
        persistedReadIds: new Set(),
        priorityScores: {},
        folderTokens: {},
        folderFetching: {},
        selectedId: null,
        nextPageToken: null,
        isLoading: false,
        isFetchingMore: false,
        showMessagePane: false,
        showPriorityOnly: false,
      }),
  };
});
