/**
 * Parsers of what crosses the bridge from the native side. Every native answer is checked here before any
 * page code trusts it: a value of the wrong shape is an error (`InvalidNativeAnswer`), never a type
 * assertion. Native data commands answer snake_case keys; the page's records are camelCase.
 */
export class InvalidNativeAnswer extends Error {
  constructor(command: string, why: string) {
    super(`Invalid answer from ${command}: ${why}`);
  }
}

type Obj = Record<string, unknown>;
const MAX_LIST = 10_000;

/** One field reader per command, so every complaint names the command and the field. */
export function reader(command: string) {
  const fail = (why: string): never => {
    throw new InvalidNativeAnswer(command, why);
  };
  const object = (v: unknown, what = 'answer'): Obj =>
    typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : fail(`${what} is not an object`);
  const list = (v: unknown, what = 'answer'): unknown[] => {
    if (!Array.isArray(v)) return fail(`${what} is not a list`);
    return v.length > MAX_LIST ? fail(`${what} has more than ${MAX_LIST} items`) : v;
  };
  const text = (o: Obj, key: string): string => (typeof o[key] === 'string' ? (o[key] as string) : fail(`${key} is not a text`));
  const optText = (o: Obj, key: string): string | null => (o[key] === null || o[key] === undefined ? null : text(o, key));
  const int = (o: Obj, key: string): number =>
    typeof o[key] === 'number' && Number.isSafeInteger(o[key]) ? (o[key] as number) : fail(`${key} is not an integer`);
  const optInt = (o: Obj, key: string): number | null => (o[key] === null || o[key] === undefined ? null : int(o, key));
  const bool = (o: Obj, key: string): boolean => (typeof o[key] === 'boolean' ? (o[key] as boolean) : fail(`${key} is not a boolean`));
  const oneOf = <T extends string>(o: Obj, key: string, allowed: readonly T[]): T => {
    const v = text(o, key);
    return (allowed as readonly string[]).includes(v) ? (v as T) : fail(`${key} is not one of ${allowed.join(', ')}`);
  };
  return { fail, object, list, text, optText, int, optInt, bool, oneOf };
}

export type NativeProvider = 'gmail' | 'outlook' | 'yahoo';
const PROVIDERS: readonly NativeProvider[] = ['gmail', 'outlook', 'yahoo'];
export type SecurityTier = 'blue' | 'green';
const tierOf = (v: string | null): SecurityTier | null => (v === 'blue' || v === 'green' ? v : null);

/** `start_oauth`: the token the native flow obtained, or the failure's message. */
export type OAuthToken = { provider: NativeProvider; accountEmail: string; accessToken: string; refreshToken: string; expiresAt: number };
export type StartOAuthResult = { ok: true; token: OAuthToken } | { ok: false; message: string };

export function parseStartOAuth(v: unknown): StartOAuthResult {
  const r = reader('start_oauth');
  const o = r.object(v);
  if (!r.bool(o, 'ok')) return { ok: false, message: r.optText(o, 'message') ?? '' };
  const t = r.object(o.token, 'token');
  const accountEmail = r.text(t, 'accountEmail');
  if (accountEmail === '') r.fail('accountEmail is empty');
  return {
    ok: true,
    token: {
      provider: r.oneOf(t, 'provider', PROVIDERS),
      accountEmail,
      accessToken: r.text(t, 'accessToken'),
      refreshToken: r.optText(t, 'refreshToken') ?? '',
      expiresAt: r.int(t, 'expiresAt'),
    },
  };
}

/** `refresh_oauth_token`: the account's fresh token record. */
export type RefreshedToken = { provider: NativeProvider; email: string; expiresAt: number; isValid: boolean; accessToken: string; refreshToken: string };

export function parseRefreshedToken(v: unknown): RefreshedToken {
  const r = reader('refresh_oauth_token');
  const o = r.object(v);
  return {
    provider: r.oneOf(o, 'provider', PROVIDERS),
    email: r.text(o, 'email'),
    expiresAt: r.int(o, 'expiresAt'),
    isValid: o.isValid === true,
    accessToken: r.text(o, 'accessToken'),
    refreshToken: r.optText(o, 'refreshToken') ?? '',
  };
}

/** `get_connected_providers`: accounts in the order the native side connected them. */
export type ConnectedProvider = { provider: NativeProvider; email: string };

export function parseConnectedProviders(v: unknown): ConnectedProvider[] {
  const r = reader('get_connected_providers');
  return r.list(v).map((item, i) => {
    const o = r.object(item, `item ${i}`);
    const email = r.text(o, 'email');
    if (email === '') r.fail(`item ${i} has an empty email`);
    return { provider: r.oneOf(o, 'provider', PROVIDERS), email };
  });
}

/** `get_storage_usage`. */
export type StorageUsage = {
  dbBytes: number;
  attachmentBytes: number;
  totalBytes: number;
  capBytes: number;
  capMb: number;
  storeAttachments: boolean;
  messageCount: number;
  onlySecureRemaining: boolean;
};

export function parseStorageUsage(v: unknown): StorageUsage {
  const r = reader('get_storage_usage');
  const o = r.object(v);
  return {
    dbBytes: r.int(o, 'db_bytes'),
    attachmentBytes: r.int(o, 'attachment_bytes'),
    totalBytes: r.int(o, 'total_bytes'),
    capBytes: r.int(o, 'cap_bytes'),
    capMb: r.int(o, 'cap_mb'),
    storeAttachments: r.bool(o, 'store_attachments'),
    messageCount: r.int(o, 'message_count'),
    onlySecureRemaining: r.bool(o, 'only_secure_remaining'),
  };
}

/** `search_messages`: full-text hits, best first. */
export type SearchHit = {
  id: string;
  fromName: string;
  fromEmail: string;
  subject: string;
  snippet: string;
  date: number;
  isRead: boolean;
  securityTier: SecurityTier | null;
  rank: number | null;
};

export function parseSearchHits(v: unknown): SearchHit[] {
  const r = reader('search_messages');
  return r.list(v).map((item, i) => {
    const o = r.object(item, `hit ${i}`);
    return {
      id: r.text(o, 'id'),
      fromName: r.text(o, 'fromName'),
      fromEmail: r.text(o, 'fromEmail'),
      subject: r.text(o, 'subject'),
      snippet: r.text(o, 'snippet'),
      date: r.int(o, 'date'),
      isRead: r.bool(o, 'isRead'),
      securityTier: tierOf(r.optText(o, 'securityTier')),
      rank: typeof o.rank === 'number' && Number.isFinite(o.rank) ? o.rank : null,
    };
  });
}

/** `get_cached_inbox`: the cached message rows, newest first. */
export type CachedRow = {
  id: string;
  /** The account's provider, when the native row names it. */
  provider: NativeProvider | null;
  type: string;
  fromName: string;
  fromEmail: string;
  subject: string;
  snippet: string;
  date: number;
  isRead: boolean;
  isStarred: boolean;
  isSent: boolean;
  isDraft: boolean;
  isSecure: boolean;
  securityTier: SecurityTier | null;
  contentType: string;
  hasAttachments: boolean;
  labelIds: string[];
};

function labelList(v: unknown): string[] {
  let parsed: unknown = v;
  if (typeof v === 'string') {
    try {
      parsed = v === '' ? [] : JSON.parse(v);
    } catch {
      return [];
    }
  }
  return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
}

export function parseCachedRows(v: unknown): CachedRow[] {
  const r = reader('get_cached_inbox');
  return r.list(v).map((item, i) => {
    const o = r.object(item, `row ${i}`);
    return {
      id: r.text(o, 'id'),
      provider: o.provider === undefined || o.provider === null ? null : r.oneOf(o, 'provider', PROVIDERS),
      type: r.text(o, 'type'),
      fromName: r.text(o, 'from_name'),
      fromEmail: r.text(o, 'from_email'),
      subject: r.text(o, 'subject'),
      snippet: r.text(o, 'snippet'),
      date: r.int(o, 'date'),
      isRead: r.bool(o, 'is_read'),
      isStarred: r.bool(o, 'is_starred'),
      isSent: r.bool(o, 'is_sent'),
      isDraft: r.bool(o, 'is_draft'),
      isSecure: r.bool(o, 'is_secure'),
      securityTier: tierOf(r.optText(o, 'security_tier')),
      contentType: r.text(o, 'content_type'),
      hasAttachments: r.bool(o, 'has_attachments'),
      labelIds: labelList(o.label_ids),
    };
  });
}

/** `get_backfill_status`: one entry per account. */
export type BackfillStatus = {
  email: string;
  provider: string;
  phase: 'not_started' | 'backfilling' | 'incremental';
  fetched: number | null;
  estimatedTotal: number | null;
};

export function parseBackfillStatus(v: unknown): BackfillStatus[] {
  const r = reader('get_backfill_status');
  return r.list(v).map((item, i) => {
    const o = r.object(item, `entry ${i}`);
    return {
      email: r.text(o, 'email'),
      provider: r.text(o, 'provider'),
      phase: r.oneOf(o, 'phase', ['not_started', 'backfilling', 'incremental'] as const),
      fetched: r.optInt(o, 'fetched'),
      estimatedTotal: r.optInt(o, 'estimatedTotal'),
    };
  });
}
