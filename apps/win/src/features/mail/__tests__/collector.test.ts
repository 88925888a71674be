import { beforeEach, describe, expect, it } from 'vitest';
import { useContactsStore } from '../../contacts';
import { randomUuid } from '../../../lib/split-channel/encoding';
import type { SecureMessage } from '../../../lib/split-channel/secure-message';
import type { ShareHints } from '../../../lib/split-channel/share-mail';
import { splitSecureMessage, type Share } from '../../../lib/split-channel/threshold';
import { enrichContactFromHints } from '../receive/contact-learning';
import { kSubsets, MAX_SUBSET_TRIES, ShareCollector } from '../receive/share-collector';
import { verifySender } from '../receive/verification';
import { userDeps } from './helpers';

const message = (uuid = randomUuid(), senderEmail = 'ann@gmail.com'): SecureMessage => ({
  uuid,
  sender: { name: 'Ann', channels: [{ provider: 'gmail', email: senderEmail }], securityTier: 'blue', isEnterprise: false },
  recipients: [],
  subject: 'Plans',
  body: 'The body',
  contentType: 'text/plain',
  attachments: [],
  timestamp: 1_700_000_000_000,
  messageType: 'secure',
});
const hints = (from: string, senders?: string[]): ShareHints => ({ providerFromAddress: from, ...(senders ? { senderAddresses: senders } : {}) });

describe('share collector', () => {
  it('groups by UUID, ignores duplicates and disagreeing shares, and rebuilds once', async () => {
    const shares = await splitSecureMessage(message(), 3, 2);
    const c = new ShareCollector(() => 5);
    expect(c.addShare(shares[0]!)).toBe(false);
    expect(c.addShare(shares[0]!)).toBe(false);
    expect(c.addShare({ ...shares[2]!, threshold: 3 })).toBe(false);
    expect(c.getReadyUuids()).toEqual([]);
    expect(await c.reconstruct(shares[0]!.uuid)).toEqual({ ok: false, error: { code: 'INSUFFICIENT_SHARES', message: `Not enough shares for UUID ${shares[0]!.uuid}` } });
    expect(c.addShare(shares[2]!)).toBe(true);
    expect(c.getShares(shares[0]!.uuid).map((s) => s.index)).toEqual([0, 2]);
    const rebuilt = await c.reconstruct(shares[0]!.uuid);
    expect(rebuilt.ok && rebuilt.value.message.body).toBe('The body');
    expect(c.isReconstructed(shares[0]!.uuid)).toBe(true);
    expect(c.addShare(shares[1]!)).toBe(false);
    expect(c.pendingCount).toBe(0);
  });

  it('prunes groups first seen too long ago', async () => {
    let now = 0;
    const c = new ShareCollector(() => now);
    c.addShare((await splitSecureMessage(message(), 2, 2))[0]!);
    now = 10_000;
    c.addShare((await splitSecureMessage(message(), 2, 2))[0]!);
    expect(c.pruneStale(5_000)).toBe(1);
    expect(c.pendingCount).toBe(1);
  });

  it('a forged share among the first k does not block the message: other k-subsets are tried', async () => {
    const real = await splitSecureMessage(message(), 3, 2);
    const uuid = real[0]!.uuid;
    const forged: Share = { ...real[1]!, data: real[1]!.data.map((b) => b ^ 0xff) };
    const c = new ShareCollector();
    c.addShare(forged);
    c.addShare(real[0]!);
    expect((await c.reconstruct(uuid)).ok).toBe(false);
    c.addShare(real[2]!);
    const rebuilt = await c.reconstruct(uuid);
    expect(rebuilt.ok && rebuilt.value.used.map((s) => s.index)).toEqual([0, 2]);
  });

  it('k-subsets come in order and are bounded', () => {
    expect(kSubsets(4, 2, 100)).toEqual([[0, 1], [0, 2], [0, 3], [1, 2], [1, 3], [2, 3]]);
    expect(kSubsets(32, 3, MAX_SUBSET_TRIES)).toHaveLength(20);
    expect(kSubsets(2, 3, 10)).toEqual([]);
  });
});

describe('sender verification', () => {
  const m = message(randomUuid(), 'ann@gmail.com');
  it.each([
    ['every share from the sender or a hinted address', [hints('Ann <ANN@gmail.com>', ['ann@outlook.com']), hints('ann@outlook.com')], 2, true],
    ['one share from elsewhere', [hints('ann@gmail.com'), hints('mallory@evil.io')], 2, false],
    ['a share without its mail (no From known)', [hints('ann@gmail.com')], 2, false],
    ['an empty From', [hints(''), hints('')], 2, false],
  ])('%s', (_name, list, used, verified) => {
    expect(verifySender(m, list, used).verified).toBe(verified);
  });
});

describe('contact learning', () => {
  beforeEach(() => useContactsStore.getState().setContacts([]));

  it('trusts only the From addresses of a verified message; other hints wait for approval', async () => {
    const deps = userDeps('http://127.0.0.1:9', []);
    await enrichContactFromHints(
      { uuid: '12345678-aaaa', senderAddress: 'Ann <ann@gmail.com>', hintedAddresses: ['ann@outlook.com', 'evil@evil.io', 'not an address'], trustedAddresses: ['ann@gmail.com', 'ann@outlook.com'] },
      deps,
    );
    expect(useContactsStore.getState().contacts).toEqual([
      { name: 'ann', channels: [{ provider: 'gmail', email: 'ann@gmail.com' }, { provider: 'outlook', email: 'ann@outlook.com' }], securityTier: 'blue', isEnterprise: false },
    ]);
    expect(deps.nativeCalls.map(([n]) => n)).toEqual(['updateContactMetadata', 'upsertContact', 'addPendingAddress']);
    expect(deps.nativeCalls[1]![1]).toEqual([expect.objectContaining({ id: 'enrich-12345678', accountCount: 2, channels: JSON.stringify(useContactsStore.getState().contacts[0]!.channels) })]);
    expect(deps.nativeCalls[2]![1]).toEqual(['ann@gmail.com', ['evil@evil.io']]);
  });

  it('a known contact with two channels gets new addresses only as pending ones', async () => {
    useContactsStore.getState().setContacts([{ name: 'Ann', channels: [{ provider: 'gmail', email: 'ann@gmail.com' }, { provider: 'outlook', email: 'ann@outlook.com' }], securityTier: 'blue', isEnterprise: false }]);
    const deps = userDeps('http://127.0.0.1:9', []);
    await enrichContactFromHints({ uuid: 'u', senderAddress: 'ann@gmail.com', hintedAddresses: ['ann@yahoo.com'], trustedAddresses: ['ann@gmail.com', 'ann@yahoo.com'] }, deps);
    expect(useContactsStore.getState().contacts[0]!.channels).toHaveLength(2);
    expect(deps.nativeCalls.at(-1)).toEqual(['addPendingAddress', ['ann@gmail.com', ['ann@yahoo.com']]]);
  });
});
