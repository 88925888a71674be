import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import { createDraftActions, useDraftsStore } from '../../../stores/drafts-store';
import { storeAllNow } from '../../before-quit';
import { useInboxStore } from '../../../stores/inbox-store';
import { BLOB_DATABASES, blobDatabase, createBlobDatabase } from '../blob-databases';
import { decryptJson, deriveKey, encryptJson, exportKeyJwk, generateSalt } from '../crypto';
import { requestResult, withStores } from '../idb';
import { cacheInboxMessage, readInboxCache, readSentCache, cacheSentMessage, type CachedInboxMessage } from '../message-cache';
import { buildFlagMap, persistDrafts, persistFlags, persistReadState, startSecureMessageCache } from '../persistence';
import { clearSessions, loadSessions, removeSession, saveSession } from '../session-database';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  useInboxStore.getState().clear();
  useDraftsStore.getState().clearDrafts();
});

const rawRecord = (dbName: string, store: string, key: string) =>
  withStores(dbName, [{ name: store, keyPath: 'key' }], [store], 'readonly', (tx) => requestResult(tx.objectStore(store).get(key)));

describe('page crypto', () => {
  it('derives the same key from the same address and salt, and a different one otherwise', async () => {
    const salt = generateSalt();
    const [a, b, c] = await Promise.all([deriveKey('ann@x.io', salt), deriveKey('ann@x.io', salt), deriveKey('bob@x.io', salt)]);
    if (!a.ok || !b.ok || !c.ok) throw new Error('derivation failed');
    const blob = await encryptJson(a.value, { hello: 'wörld' }, salt);
    if (!blob.ok) throw new Error('encryption failed');
    expect(blob.value.iv).toHaveLength(12);
    expect(await decryptJson(b.value, blob.value)).toEqual({ ok: true, value: { hello: 'wörld' } });
    expect(await decryptJson(c.value, blob.value)).toEqual({ ok: false, error: { code: 'DECRYPTION_ERROR', message: 'AES-256-GCM decryption failed' } });
    const altered = { ...blob.value, ciphertext: blob.value.ciphertext.map((x, i) => (i === 0 ? x ^ 1 : x)) };
    expect((await decryptJson(b.value, altered)).ok).toBe(false);
  });
});

describe('blob databases', () => {
  it('has the thirteen databases of the common pattern (the sync passphrase among them) with their record names', () => {
    expect(Object.values(BLOB_DATABASES).map((s) => [s.dbName, s.store, s.blobKey, s.keyRecord, s.saltRecord])).toContainEqual(
      ['dorv-templates', 'templates', 'app-templates', 'template-device-key', 'template-salt'],
    );
    expect(Object.keys(BLOB_DATABASES)).toHaveLength(13);
  });

  it('round-trips data, stores only ciphertext as number lists, and reads nothing before the first write', async () => {
    const db = blobDatabase<{ labels: string[] }>('labels');
    expect(await db.load()).toEqual({ ok: true, value: null });
    expect(await db.save({ labels: ['Secret project'] })).toEqual({ ok: true, value: undefined });
    expect(await db.load()).toEqual({ ok: true, value: { labels: ['Secret project'] } });
    const record = (await rawRecord('dorv-labels', 'labels', 'app-labels')) as { value: Record<string, number[]> };
    expect(Object.keys(record.value).sort()).toEqual(['ciphertext', 'iv', 'salt']);
    expect(new TextDecoder().decode(Uint8Array.from(record.value.ciphertext!))).not.toContain('Secret');
    const salt = (await rawRecord('dorv-labels', 'labels', 'label-salt')) as { value: number[] };
    expect(record.value.salt).toEqual(salt.value);
    expect(salt.value).toHaveLength(16);
  });

  it('treats a blob written under a replaced device key as absent, without an error', async () => {
    const spec = BLOB_DATABASES.drafts;
    const db = createBlobDatabase<string[]>(spec);
    await db.save(['draft']);
    await withStores(spec.dbName, [{ name: spec.store, keyPath: 'key' }], [spec.store], 'readwrite', async (tx) => {
      tx.objectStore(spec.store).delete(spec.keyRecord);
    });
    expect(await db.load()).toEqual({ ok: true, value: null });
    await db.save(['again']);
    expect(await db.load()).toEqual({ ok: true, value: ['again'] });
  });

  it('keeps sessions per account and reads a key left in the older JSON Web Key form', async () => {
    const legacy = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt']);
    const jwk = await exportKeyJwk(legacy);
    const salt = generateSalt();
    const blob = await encryptJson(legacy, { provider: 'gmail', email: 'a@x.io', refreshToken: 'r1', storedAt: Date.now() }, salt);
    if (!jwk.ok || !blob.ok) throw new Error('setup failed');
    await withStores('dorv-sessions', [{ name: 'tokens', keyPath: 'key' }], ['tokens'], 'readwrite', async (tx) => {
      const store = tx.objectStore('tokens');
      store.put({ key: 'session-device-key-jwk', value: jwk.value });
      store.put({ key: 'session-salt', value: Array.from(salt) });
      store.put({ key: 'session:gmail:a@x.io', value: { iv: Array.from(blob.value.iv), ciphertext: Array.from(blob.value.ciphertext), salt: Array.from(salt) } });
    });
    await saveSession({ provider: 'outlook', email: 'b@x.io', refreshToken: 'r2', storedAt: Date.now() });
    await saveSession({ provider: 'yahoo', email: 'old@x.io', refreshToken: 'r3', storedAt: Date.now() - 721 * 3_600_000 });
    expect(await saveSession({ provider: 'yahoo', email: 'empty@x.io', refreshToken: '', storedAt: Date.now() })).toEqual({
      ok: false,
      error: { code: 'CRYPTO_ERROR', message: 'Cannot persist empty refresh token' },
    });
    const loaded = await loadSessions();
    expect(loaded.ok && loaded.value.map((s) => s.refreshToken).sort()).toEqual(['r1', 'r2']);
    expect(await rawRecord('dorv-sessions', 'tokens', 'session-device-key-jwk')).toBeUndefined();
    expect(await rawRecord('dorv-sessions', 'tokens', 'session:yahoo:old@x.io')).toBeUndefined();
    await removeSession('gmail', 'a@x.io');
    const after = await loadSessions();
    expect(after.ok && after.value.map((s) => s.email)).toEqual(['b@x.io']);
    expect(await clearSessions()).toEqual({ ok: true, value: undefined });
    const cleared = await loadSessions();
    expect(cleared.ok && cleared.value).toEqual([]);
    expect(await rawRecord('dorv-sessions', 'tokens', 'session-salt')).toBeDefined();
  });
});

describe('secure message cache', () => {
  const entry = (uuid: string, timestamp: number, channel = 'default'): CachedInboxMessage => ({
    uuid, channel, from: 'ann@x.io', to: [], subject: 's', body: 'b', contentType: 'text/plain', timestamp,
    messageType: 'secure', securityTier: 'blue', isRead: false, hasAttachments: false, attachmentNames: [],
  });

  it('reads newest first, trims each channel to its limit, and drops everything for another address', async () => {
    for (const [uuid, ts] of [['a', 1], ['b', 3], ['c', 2]] as const) await cacheInboxMessage('ann@x.io', entry(uuid, ts), 2);
    await cacheInboxMessage('ann@x.io', entry('other', 0, 'work'), 2);
    await cacheSentMessage('ann@x.io', { uuid: 's1', to: ['Bob'], subject: 's', body: 'b', contentType: 'text/plain', timestamp: 5, securityTier: 'blue', hasAttachments: false, attachmentNames: [] });
    const read = await readInboxCache('ann@x.io');
    expect(read.ok && read.value.map((e) => e.uuid)).toEqual(['b', 'c', 'other']);
    expect(await readInboxCache('eve@x.io')).toEqual({ ok: true, value: [] });
    expect(await readInboxCache('ann@x.io')).toEqual({ ok: true, value: [] });
    const sent = await readSentCache('ann@x.io');
    expect(sent.ok && sent.value.map((e) => e.uuid)).toEqual(['s1']);
  });
});

describe('secure message cache task', () => {
  it('caches received secure messages with a tier and sent ones (tier "blue" by default), then restores them', async () => {
    const stop = startSecureMessageCache('ann@x.io');
    await new Promise((r) => setTimeout(r, 1_200)); // the first read of the (empty) cache
    const inbox = useInboxStore.getState();
    // A rebuilt message lists its sender by name; the address in its record must outlive the restart (replies go there).
    const sender = { name: 'Ann Lee', channels: [{ provider: 'imap', email: 'ann@gmail.test' }], securityTier: null, isEnterprise: false };
    const rebuilt = inboxMessage({ id: 'r1', type: 'secure', from: 'Ann Lee', securityTier: 'green', timestamp: 10 });
    inbox.addMessages([{ ...rebuilt, raw: { ...rebuilt.raw, body: 'Agreed.', sender } as never }, inboxMessage({ id: 'r2', type: 'secure', timestamp: 11 })]);
    await new Promise((r) => setTimeout(r, 1_000));
    inbox.addMessages([{ ...inboxMessage({ id: 's1', type: 'secure', isSent: true, timestamp: 12 }), raw: { ...inboxMessage({ id: 's1' }).raw, body: 'line one\nline two' } }, inboxMessage({ id: 'plain' })]);
    await vi.waitFor(async () => {
      const sent = await readSentCache('ann@x.io');
      expect(sent.ok && sent.value.map((e) => [e.uuid, e.securityTier])).toEqual([['s1', 'blue']]);
    }, { timeout: 8_000, interval: 500 });
    const received = await readInboxCache('ann@x.io');
    expect(received.ok && received.value.map((e) => [e.uuid, e.channel, e.securityTier])).toEqual([['r1', 'default', 'green']]);
    stop();

    useInboxStore.getState().clear();
    const again = startSecureMessageCache('ann@x.io');
    await vi.waitFor(() => expect(useInboxStore.getState().messages.map((m) => m.id)).toEqual(['s1', 'r1']), { timeout: 5_000 });
    expect(useInboxStore.getState().messages[0]).toMatchObject({ from: 'Me', isSent: true, isRead: true, snippet: 'line one line two' });
    expect(useInboxStore.getState().messages[1]).toMatchObject({ from: 'Ann Lee', raw: { sender: { name: 'Ann Lee', channels: [{ email: 'ann@gmail.test' }] } } });
    again();
  }, 30_000);
});

describe('store persistence', () => {
  it('writes a flag map of set flags only; un-starring drops the entry', async () => {
    const inbox = useInboxStore.getState();
    inbox.addMessages([inboxMessage({ id: 'a', isStarred: true }), inboxMessage({ id: 'b', labelIds: ['l'] })]);
    expect(buildFlagMap(useInboxStore.getState().messages)).toEqual({ a: { isStarred: true }, b: { labelIds: ['l'] } });
    inbox.toggleStar('a');
    expect(buildFlagMap(useInboxStore.getState().messages)).toEqual({ b: { labelIds: ['l'] } });
  });

  it('restores flags onto arriving messages and persists read ids of present messages only', async () => {
    await blobDatabase('flags').save({ m1: { isStarred: true, labelIds: ['x'] } });
    await blobDatabase('readState').save(['m1', 'gone']);
    const stops = [persistFlags(), persistReadState()];
    await vi.waitFor(() => expect(useInboxStore.getState().persistedReadIds.has('gone')).toBe(true));
    useInboxStore.getState().addMessages([inboxMessage({ id: 'm1' }), inboxMessage({ id: 'm2' })]);
    await vi.waitFor(() => expect(useInboxStore.getState().messages.find((m) => m.id === 'm1')).toMatchObject({ isRead: true, isStarred: true, labelIds: ['x'] }));
    useInboxStore.getState().markAsRead('m2');
    await vi.waitFor(async () => expect(await blobDatabase('readState').load()).toEqual({ ok: true, value: ['m1', 'm2'] }), { timeout: 3_000 });
    stops.forEach((stop) => stop());
  });

  it('restores drafts through the store and writes them back after a change', async () => {
    await blobDatabase('drafts').save([{ id: 'd1', to: '', subject: 'kept', body: '', threadId: null, createdAt: 1, updatedAt: 1 }]);
    const stop = persistDrafts();
    await vi.waitFor(() => expect(useDraftsStore.getState().drafts.map((d) => d.subject)).toEqual(['kept']));
    useDraftsStore.getState().removeDraft('d1');
    await vi.waitFor(async () => expect(await blobDatabase('drafts').load()).toEqual({ ok: true, value: [] }), { timeout: 3_000 });
    stop();
  });

  it('when the program quits, text typed within the auto-save wait reaches the stored draft at once', async () => {
    const stop = persistDrafts();
    await new Promise((r) => setTimeout(r, 100)); // the first read of the (empty) store
    const drafts = createDraftActions();
    const id = drafts.createDraft('bo@x.io');
    drafts.autoSave(id, { body: 'the last words' });
    // What the shell's call before quitting runs: the auto-save hands its text to the drafts store, whose write follows.
    await storeAllNow();
    const stored = await blobDatabase<Array<{ id: string; body: string }>>('drafts').load();
    expect(stored.ok && stored.value?.map((d) => [d.id, d.body])).toEqual([[id, 'the last words']]);
    stop();
  });
});
