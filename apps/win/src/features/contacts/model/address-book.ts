import { err, ok, type Result } from '../../../lib/result';
import { safePhotoUrl } from './contact-form';

export type ImportedEntry = { name: string; email: string; provider: 'gmail' | 'outlook'; photoUrl?: string };
export type AddressBookSource = { token: string; origin: string; fetch?: typeof fetch };

export const MAX_PAGES = 10;
const LABEL = { gmail: 'Gmail', outlook: 'Outlook' } as const;

function failure(provider: 'gmail' | 'outlook', status: number): Result<never> {
  const p = LABEL[provider];
  if (status === 401) return err('AUTH', `${p} token expired or invalid. Please reconnect your account.`);
  if (status === 403) return err('FORBIDDEN', `Contacts permission not granted. Please reconnect your ${p} account to allow contact access.`);
  if (status === 429) return err('RATE_LIMITED', `Too many requests to ${p}. Please try again later.`);
  return err('HTTP', `${p} API error: ${status}`);
}

async function getJson(provider: 'gmail' | 'outlook', src: AddressBookSource, url: string): Promise<Result<Record<string, unknown>>> {
  try {
    const res = await (src.fetch ?? fetch)(url, { headers: { Authorization: `Bearer ${src.token}` } });
    if (!res.ok) return failure(provider, res.status);
    const body: unknown = await res.json();
    return ok(typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {});
  } catch (e) {
    return err('NETWORK', `Failed to fetch ${LABEL[provider]} contacts: ${e instanceof Error && e.message ? e.message : 'unknown'}`);
  }
}

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const field = (v: unknown, key: string): unknown => (typeof v === 'object' && v !== null ? (v as Record<string, unknown>)[key] : undefined);
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

function personEntry(person: unknown): ImportedEntry | null {
  const email = text(field(list(field(person, 'emailAddresses'))[0], 'value'));
  if (email === '') return null;
  const name = text(field(list(field(person, 'names'))[0], 'displayName')) || email;
  const photoUrl = safePhotoUrl(text(field(list(field(person, 'photos'))[0], 'url')) || undefined);
  return { name, email, provider: 'gmail', ...(photoUrl ? { photoUrl } : {}) };
}

/**
 * One People list, page by page. Connections take the fields as `personFields`; other contacts only accept
 * them as `readMask` (Google refuses the other name there), so each list names its own parameter.
 */
async function readPeople(src: AddressBookSource, path: string, key: string, fieldsParam: 'personFields' | 'readMask'): Promise<Result<ImportedEntry[]>> {
  const found: ImportedEntry[] = [];
  let pageToken = '';
  for (let page = 0; page < MAX_PAGES; page += 1) {
    const url = new URL(path, src.origin);
    url.searchParams.set(fieldsParam, 'names,emailAddresses,photos');
    url.searchParams.set('pageSize', '100');
    if (pageToken) url.searchParams.set('pageToken', pageToken);
    const body = await getJson('gmail', src, url.toString());
    if (!body.ok) return body;
    for (const p of list(body.value[key])) {
      const entry = personEntry(p);
      if (entry) found.push(entry);
    }
    pageToken = text(body.value.nextPageToken);
    if (!pageToken) break;
  }
  return ok(found);
}

function mergeByAddress(...lists: ImportedEntry[][]): ImportedEntry[] {
  const seen = new Set<string>();
  return lists.flat().filter((e) => {
    const key = e.email.toLowerCase();
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** The Google address book: connections, then other contacts (whose failure is ignored), one entry per address. */
export async function readGmailContacts(src: AddressBookSource): Promise<Result<ImportedEntry[]>> {
  const connections = await readPeople(src, '/v1/people/me/connections', 'connections', 'personFields');
  if (!connections.ok) return connections;
  const others = await readPeople(src, '/v1/otherContacts', 'otherContacts', 'readMask');
  return ok(mergeByAddress(connections.value, others.ok ? others.value : []));
}

/**
 * The Outlook address book through Graph's paging links. A link is followed only on the configured origin:
 * a response cannot send the bearer token anywhere else.
 */
export async function readOutlookContacts(src: AddressBookSource): Promise<Result<ImportedEntry[]>> {
  const origin = new URL(src.origin).origin;
  const first = new URL('/v1.0/me/contacts', origin);
  first.searchParams.set('$top', '100');
  first.searchParams.set('$select', 'displayName,emailAddresses');
  let next: string | null = first.toString();
  const found: ImportedEntry[] = [];
  for (let page = 0; page < MAX_PAGES && next; page += 1) {
    const body = await getJson('outlook', src, next);
    if (!body.ok) return body;
    for (const c of list(body.value.value)) {
      const email = text(field(list(field(c, 'emailAddresses'))[0], 'address'));
      if (email === '') continue;
      found.push({ name: text(field(c, 'displayName')) || email, email, provider: 'outlook' });
    }
    const link = text(body.value['@odata.nextLink']);
    next = null;
    if (link) {
      let parsed: URL | null = null;
      try {
        parsed = new URL(link);
      } catch {
        parsed = null;
      }
      if (parsed?.origin === origin) next = parsed.toString();
      else console.warn('[Contacts] Ignored a paging link outside', origin);
    }
  }
  return ok(mergeByAddress(found));
}
