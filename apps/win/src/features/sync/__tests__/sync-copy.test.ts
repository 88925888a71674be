// Server copies: sealing and opening under the primary address or a sync passphrase, the device-token and
// request retries with fake timers, and the merges of a downloaded list into the local one.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Contact } from '../../contacts';
import { DeviceToken } from '../api/device-token';
import { SyncApi } from '../api/sync-api';
import { mergeContacts, mergeLabels } from '../model/merge';
import { buildProfile, parseProfile } from '../model/profile';
import { computeSuggestions, parseEntry, spamAvoidedIncrease } from '../model/suggestions';
import { openCopy, sealCopy, syncKeyMaterial } from '../model/sync-copy';
import { SETTINGS_DEFAULTS } from '../../../stores/settings-store';
import type { RegularMail } from '../../../stores/inbox-store';
import { settingsRecord } from '../../../stores/settings-record';
import { inboxMessage } from '../../../testing/fixtures';

describe('server copy sealing', () => {
  it('opens under the same key material, default (primary address) and passphrase alike, and not under the other', async () => {
    for (const material of [syncKeyMaterial('', 'Ann@Example.com'), syncKeyMaterial('correct horse battery', 'ann@example.com')]) {
      const sealed = await sealCopy([{ name: 'Bo', channels: [] }], material);
      expect(sealed.ok).toBe(true);
      if (!sealed.ok) return;
      // The stored format: Base64 of the JSON text of {iv, ciphertext, salt} as number lists, a fresh 16-byte salt.
      const stored = JSON.parse(atob(sealed.value)) as Record<string, number[]>;
      expect(Object.keys(stored).sort()).toEqual(['ciphertext', 'iv', 'salt']);
      expect([stored.iv!.length, stored.salt!.length]).toEqual([12, 16]);
      expect(await openCopy(sealed.value, material)).toEqual({ ok: true, value: [{ name: 'Bo', channels: [] }] });
    }
    const underPassphrase = await sealCopy({ a: 1 }, syncKeyMaterial('correct horse battery', 'ann@example.com'));
    const opened = await openCopy(underPassphrase.ok ? underPassphrase.value : '', syncKeyMaterial('', 'ann@example.com'));
    expect(opened.ok ? 'opened' : opened.error.code).toBe('DECRYPTION_ERROR');
  });

  it('tells a text that is no copy from a copy under another key', async () => {
    for (const junk of ['not base64 at all!', btoa('{"iv":[1]}'), 42]) {
      const opened = await openCopy(junk, 'ann@example.com');
      expect(opened.ok ? 'opened' : opened.error.code).toBe('UNREADABLE_COPY');
    }
  });

  it('profile: drafts only with a passphrase; a profile whose exportedAt is no number is refused', () => {
    const drafts = [{ id: 'd1', to: 'bo@x.io', subject: 'Hi', body: 'secret plans', threadId: null, createdAt: 1, updatedAt: 2 }];
    const base = { settings: settingsRecord(SETTINGS_DEFAULTS), contacts: [], providers: [{ provider: 'gmail', email: 'ann@x.io' }], drafts, now: 9 };
    expect(buildProfile({ ...base, withDrafts: false }).drafts).toEqual([]);
    expect(buildProfile({ ...base, withDrafts: true }).drafts).toEqual([{ id: 'd1', to: 'bo@x.io', subject: 'Hi', body: 'secret plans', savedAt: 9 }]);
    const profile = buildProfile({ ...base, withDrafts: false });
    expect(parseProfile(JSON.parse(JSON.stringify(profile)))).not.toBeNull();
    expect(parseProfile({ ...profile, exportedAt: '9' })).toBeNull();
    expect(parseProfile({ ...profile, settings: null })).toBeNull();
  });
});

describe('retries', () => {
  afterEach(() => vi.useRealTimers());

  const answer = (status: number, body: unknown = {}) => new Response(JSON.stringify(body), { status });
  type Step = number | 'network';

  it.each<[string, Step[], boolean, number[]]>([
    ['401, 401, 200 succeeds on the third attempt', [401, 401, 200], true, [0, 1_000, 3_000]],
    ['500 fails at once', [500], false, [0]],
    ['a network failure goes on', ['network', 200], true, [0, 1_000]],
    ['three 401s fail', [401, 401, 401], false, [0, 1_000, 3_000]],
    ['403 fails at once', [403], false, [0]],
  ])('device token: %s', async (_name, steps, expected, times) => {
    vi.useFakeTimers();
    const start = Date.now();
    const seen: number[] = [];
    const fetchImpl = vi.fn(async () => {
      seen.push(Date.now() - start);
      const step = steps[seen.length - 1];
      if (step === 'network') throw new TypeError('network');
      return answer(step!, step === 200 ? { deviceToken: 'dt-1' } : { error: {} });
    });
    const token = new DeviceToken('http://127.0.0.1:9', fetchImpl);
    const result = token.ensure('ann@x.io', 'gmail', 'at-1');
    await vi.runAllTimersAsync();
    expect(await result).toBe(expected);
    expect(seen).toEqual(times);
    expect(token.authHeaders()).toEqual(expected ? { Authorization: 'Bearer dt-1' } : {});
  });

  it('device token: concurrent callers share one request; without an access token nothing is asked', async () => {
    const fetchImpl = vi.fn(async () => answer(200, { deviceToken: 'dt-2' }));
    const token = new DeviceToken('http://127.0.0.1:9', fetchImpl);
    expect(await token.ensure('ann@x.io', 'gmail', '')).toBe(false);
    expect(await Promise.all([token.ensure('ann@x.io', 'gmail', 'a'), token.ensure('ann@x.io', 'gmail', 'a')])).toEqual([true, true]);
    expect(fetchImpl).toHaveBeenCalledTimes(1);
  });

  it('requests: any status comes back at once; three timeouts of 10 s fail after waits of 1 s and 2 s', async () => {
    vi.useFakeTimers();
    const api500 = new SyncApi('http://127.0.0.1:9', new DeviceToken('x'), vi.fn(async () => answer(500)));
    expect(await api500.download('profile')).toEqual({ ok: false, status: 500 });
    const start = Date.now();
    const seen: number[] = [];
    const hang = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          seen.push(Date.now() - start);
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
    );
    const api = new SyncApi('http://127.0.0.1:9', new DeviceToken('x'), hang);
    const result = api.download('profile');
    await vi.runAllTimersAsync();
    expect(await result).toBeNull();
    expect(seen).toEqual([0, 11_000, 23_000]);
  });
});

describe('merges and counters', () => {
  const contact = (name: string, ...emails: string[]): Contact => ({
    name,
    channels: emails.map((email) => ({ provider: 'gmail', email })),
    securityTier: emails.length >= 3 ? 'green' : emails.length === 2 ? 'blue' : null,
    isEnterprise: false,
  });

  it('contacts: a local contact joins the server contact holding its first address; names and channels follow the rules', () => {
    const server = [contact('Bo Lane', 'bo@a.io', 'Bo@B.io'), contact('cy@c.io', 'cy@c.io')];
    const local = [contact('Bo', 'bo@b.io'), contact('Cy Moss', 'CY@c.io', 'cy@d.io'), contact('Di', 'di@d.io'), contact('Nobody')];
    const merged = mergeContacts(local, server);
    expect(merged.map((c) => [c.name, c.channels.map((ch) => ch.email)])).toEqual([
      ['Bo Lane', ['bo@a.io', 'Bo@B.io']],
      ['Cy Moss', ['CY@c.io', 'cy@d.io']],
      ['Di', ['di@d.io']],
    ]);
  });

  it('labels: the same id keeps the local colour, a name already there (any case) is dropped, others are added', () => {
    const server = [{ id: 'lbl-1', name: 'work', color: '#111' }, { id: 'lbl-2', name: 'Home', color: '#222' }];
    const local = [{ id: 'lbl-2', name: 'Home', color: '' }, { id: 'lbl-3', name: 'Work', color: '#333' }, { id: 'lbl-4', name: 'Trips', color: '#444' }, { id: 'lbl-1', name: 'work', color: '#999' }];
    expect(mergeLabels(local, server)).toEqual([
      { id: 'lbl-1', name: 'work', color: '#999' },
      { id: 'lbl-2', name: 'Home', color: '#222' },
      { id: 'lbl-4', name: 'Trips', color: '#444' },
    ]);
  });

  it.each([
    ['"Ann Lee" <Ann.Lee@Example.COM>', { name: 'Ann Lee', email: 'ann.lee@example.com' }],
    ['bo@x.io', { name: 'bo@x.io', email: 'bo@x.io' }],
    ['Cy <cy@localhost>', null],
    ['<@x.io>', null],
  ])('suggestion entry %s', (entry, expected) => expect(parseEntry(entry)).toEqual(expected));

  // Robots' boxes are left out wherever they stand in a mail: nobody there to add as a contact or to invite.
  it.each([
    ['a person', 'Ann Lee <ann@example.com>', [{ email: 'ann@example.com', name: 'Ann Lee' }]],
    ['a person whose name reads like a robot', '"No Reply" <nora@example.com>', [{ email: 'nora@example.com', name: 'No Reply' }]],
    ['a no-reply box', 'Shop <no-reply@shop.test>', []],
    ['noreply inside the address', 'alerts-noreply@bank.test', []],
    ['a do-not-reply box', 'do_not_reply@tickets.test', []],
    ['the mailer daemon, in capitals', 'MAILER-DAEMON@mx.test', []],
    ['a bounce handler', 'bounces@lists.test', []],
    ['a list robot', 'dev-request@lists.test', []],
    ['a contact', 'Bo <bo@x.io>', []],
    ['an own address', 'me@x.io', []],
  ])('suggested from, to or cc: %s', (_, entry, expected) => {
    const known = new Set(['bo@x.io']);
    const own = new Set(['me@x.io']);
    const places: Array<[string, string[], string[]]> = [[entry, [], []], ['me@x.io', [entry], []], ['me@x.io', [], [entry]]];
    for (const [from, to, cc] of places) {
      const message = inboxMessage({ id: 'm', timestamp: 5 });
      message.raw = { ...(message.raw as RegularMail), from, to, cc };
      const found = computeSuggestions([message], known, own).map(({ email, name }) => ({ email, name }));
      expect(found).toEqual(expected);
    }
  });

  it.each([
    [0, 5, 0],
    [5, 7, 2],
    [7, 7, 0],
    [7, 3, 0],
  ])('spam avoided from %i to %i adds %i', (from, to, added) => expect(spamAvoidedIncrease(from, to)).toBe(added));
});

describe('a product server that refuses device tokens', () => {
  it('is asked once per change of who is connected: the copies share one refresh and a refreshed token starts no new round', async () => {
    const { startServerCopies } = await import('../tasks/server-copies');
    const { useAccountsStore } = await import('../../accounts');
    const { usePassphraseStore } = await import('../stores/passphrase-store');
    usePassphraseStore.setState({ passphrase: '', loaded: true });
    useAccountsStore.setState({ connectedAccounts: [{ provider: 'gmail', email: 'ann@x.io', accessToken: 'old', refreshToken: '', expiresAt: 0 }], primaryEmail: 'ann@x.io', sessionRestored: true });
    const asked = vi.fn(async () => new Response('{}', { status: 500 }));
    let refreshes = 0;
    const refresh = vi.fn(async () => ({ provider: 'gmail' as const, email: 'ann@x.io', isValid: true, accessToken: `fresh-${++refreshes}`, refreshToken: '', expiresAt: 1 }));
    const { stop, copies } = startServerCopies({ base: 'http://127.0.0.1:9', desktop: true, refresh, fetch: asked });
    await Promise.all(Object.values(copies).map((c) => c.lastDownload));
    await new Promise((r) => setTimeout(r, 50));
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(asked).toHaveBeenCalledTimes(2);
    expect(useAccountsStore.getState().connectedAccounts[0]!.accessToken).toBe('fresh-1');
    stop();
  });
});
