import { beforeEach, describe, expect, it } from 'vitest';
import { readGmailContacts, readOutlookContacts } from '../model/address-book';
import { contactFromForm, prefillName, safePhotoUrl } from '../model/contact-form';
import { contactsFromImport } from '../model/import-contacts';
import { contactQrText, NOT_A_CONTACT, parseContactQrText } from '../model/qr-text';
import { useContactsStore, type Contact } from '../stores/contacts-store';

const ann = (email: string): Contact => ({ name: 'Ann Lee', channels: [{ provider: 'gmail', email }], securityTier: null, isEnterprise: false });

describe('contacts store acts on the contact, not its name', () => {
  beforeEach(() => useContactsStore.getState().setContacts([ann('ann@gmail.com'), ann('ann.lee@work.io')]));

  it('deleting one of two namesakes keeps the other', () => {
    const [first, second] = useContactsStore.getState().contacts;
    useContactsStore.getState().removeContact(first!);
    expect(useContactsStore.getState().contacts).toEqual([second]);
  });

  it('editing one of two namesakes leaves the other as it was', () => {
    const [first, second] = useContactsStore.getState().contacts;
    const edited = contactFromForm('Ann Lee', ['ann@gmail.com', 'ann@outlook.com'], first)!;
    useContactsStore.getState().updateContact(first!, edited);
    expect(useContactsStore.getState().contacts).toEqual([{ ...first, channels: [{ provider: 'gmail', email: 'ann@gmail.com' }, { provider: 'outlook', email: 'ann@outlook.com' }], securityTier: 'blue' }, second]);
  });
});

describe('contact form', () => {
  it.each([
    ['Ann Lee <ann@x.io>', 'Ann Lee'],
    ['"Ann Lee" <ann@x.io>', 'Ann Lee'],
    ['<ann@x.io>', 'ann@x.io'],
    ['Ann', 'Ann'],
  ])('prefill %s keeps %s', (text, want) => expect(prefillName(text)).toBe(want));

  it('needs a name and an address; tier follows the count', () => {
    expect(contactFromForm(' ', ['a@b.io'])).toBeNull();
    expect(contactFromForm('Bo', ['  ', ''])).toBeNull();
    expect(contactFromForm('Bo', [' bo@yahoo.com ', '', 'bo@hotmail.com', 'bo@x.dev'])).toEqual({
      name: 'Bo',
      channels: [
        { provider: 'yahoo', email: 'bo@yahoo.com' },
        { provider: 'outlook', email: 'bo@hotmail.com' },
        { provider: 'gmail', email: 'bo@x.dev' },
      ],
      securityTier: 'green',
      isEnterprise: false,
    });
  });

  it.each([
    ['https://lh3.example.com/p.jpg', 'https://lh3.example.com/p.jpg'],
    ['http://lh3.example.com/p.jpg', undefined],
    ['javascript:alert(1)', undefined],
    ['not a url', undefined],
  ])('photo %s', (url, want) => expect(safePhotoUrl(url)).toBe(want));
});

describe('QR text', () => {
  it('round trips name and channels', () => {
    const c: Contact = { name: 'Bo <b>', channels: [{ provider: 'outlook', email: 'bo@outlook.com' }, { provider: 'gmail', email: 'bo@gmail.com' }], securityTier: 'blue', isEnterprise: true, photoUrl: 'https://x.io/p' };
    expect(parseContactQrText(contactQrText(c))).toEqual({ ok: true, value: { name: 'Bo <b>', channels: c.channels, securityTier: 'blue', isEnterprise: false } });
  });

  it.each([
    ['not json'],
    ['[]'],
    ['{"name":"","channels":[{"provider":"gmail","email":"a@b.io"}]}'],
    ['{"name":"A","channels":[]}'],
    ['{"name":"A","channels":[{"provider":"gmail","email":"nope"}]}'],
    [JSON.stringify({ name: 'A', channels: Array.from({ length: 6 }, (_, i) => ({ provider: 'gmail', email: `a${i}@b.io` })) })],
    [`{"name":"${'x'.repeat(5000)}","channels":[]}`],
  ])('refuses %s', (text) => expect(parseContactQrText(text)).toEqual({ ok: false, error: { code: 'INVALID_QR', message: NOT_A_CONTACT } }));

  it('takes an unknown provider from the address and drops a repeated address', () => {
    const parsed = parseContactQrText('{"name":"A","channels":[{"provider":"evil","email":"a@live.com"},{"provider":"gmail","email":"A@live.com"}]}');
    expect(parsed.ok && parsed.value.channels).toEqual([{ provider: 'outlook', email: 'a@live.com' }]);
  });
});

type Call = { url: string; auth: string | null };
function fakeFetch(pages: Record<string, { status?: number; body?: unknown }>) {
  const calls: Call[] = [];
  const f = (async (input: string, init?: RequestInit) => {
    const url = String(input);
    calls.push({ url, auth: new Headers(init?.headers).get('authorization') });
    const key = Object.keys(pages).find((k) => url.startsWith(k));
    const page = key ? pages[key]! : { status: 404 };
    return new Response(JSON.stringify(page.body ?? {}), { status: page.status ?? 200 });
  }) as unknown as typeof fetch;
  return { f, calls };
}

describe('address books', () => {
  it('Graph: a nextLink on the configured origin is followed, a foreign one is not (the token stays home)', async () => {
    const origin = 'https://graph.example.test';
    const { f, calls } = fakeFetch({
      [`${origin}/v1.0/me/contacts?`]: { body: { value: [{ displayName: 'Ann', emailAddresses: [{ address: 'ann@x.io' }] }], '@odata.nextLink': `${origin}/v1.0/me/contacts/page2` } },
      [`${origin}/v1.0/me/contacts/page2`]: { body: { value: [{ emailAddresses: [{ address: 'bo@x.io' }] }, { displayName: 'No address' }], '@odata.nextLink': 'https://evil.test/steal' } },
    });
    const read = await readOutlookContacts({ token: 'secret', origin, fetch: f });
    expect(read).toEqual({ ok: true, value: [{ name: 'Ann', email: 'ann@x.io', provider: 'outlook' }, { name: 'bo@x.io', email: 'bo@x.io', provider: 'outlook' }] });
    expect(calls.map((c) => new URL(c.url).origin)).toEqual([origin, origin]);
    expect(calls.every((c) => c.auth === 'Bearer secret')).toBe(true);
  });

  it('Gmail: connections then other contacts, one entry per address, https photos only; other contacts may fail', async () => {
    const origin = 'https://people.example.test';
    const person = (name: string, email: string, photo?: string) => ({ names: [{ displayName: name }], emailAddresses: [{ value: email }], ...(photo ? { photos: [{ url: photo }] } : {}) });
    const { f } = fakeFetch({
      [`${origin}/v1/people/me/connections`]: { body: { connections: [person('Ann', 'ann@x.io', 'http://p/1'), person('Bo', 'bo@x.io', 'https://p/2'), { names: [{ displayName: 'Nobody' }] }] } },
      [`${origin}/v1/otherContacts`]: { status: 500 },
    });
    expect(await readGmailContacts({ token: 't', origin, fetch: f })).toEqual({
      ok: true,
      value: [
        { name: 'Ann', email: 'ann@x.io', provider: 'gmail' },
        { name: 'Bo', email: 'bo@x.io', provider: 'gmail', photoUrl: 'https://p/2' },
      ],
    });
  });

  it.each([
    [401, 'Gmail token expired or invalid. Please reconnect your account.'],
    [403, 'Contacts permission not granted. Please reconnect your Gmail account to allow contact access.'],
    [429, 'Too many requests to Gmail. Please try again later.'],
    [500, 'Gmail API error: 500'],
  ])('Gmail status %i', async (status, message) => {
    const { f } = fakeFetch({ 'https://p.test/': { status } });
    const read = await readGmailContacts({ token: 't', origin: 'https://p.test', fetch: f });
    expect(!read.ok && read.error.message).toBe(message);
  });

  it('importing skips addresses that are contacts and repeats within the selection', () => {
    const added = contactsFromImport(
      [
        { name: 'Ann', email: 'ANN@gmail.com', provider: 'gmail' },
        { name: 'Cy', email: 'cy@x.io', provider: 'gmail', photoUrl: 'https://p/c' },
        { name: 'Cy again', email: 'Cy@x.io', provider: 'outlook' },
      ],
      [ann('ann@gmail.com')],
    );
    expect(added).toEqual([{ name: 'Cy', channels: [{ provider: 'gmail', email: 'cy@x.io' }], securityTier: null, isEnterprise: false, photoUrl: 'https://p/c', source: 'imported' }]);
  });
});
