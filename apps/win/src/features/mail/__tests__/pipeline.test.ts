import type { CachedRow } from '../../../lib/native-commands';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useContactsStore, type Contact } from '../../contacts';
import { err } from '../../../lib/result';
import { randomUuid } from '../../../lib/split-channel/encoding';
import { splitSecureMessage } from '../../../lib/split-channel/threshold';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSecurityLog } from '../../../stores/security-log';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import { InboxLoader } from '../receive/inbox-loader';
import { bareAddress, sentByUser } from '../receive/verification';
import { deliverHeld } from '../send/held-delivery';
import { DeferredShareManager } from '../send/held-shares';
import { SecureSender } from '../send/secure-send';
import { buildChannels, sendSharesViaChannels } from '../send/share-sender';
import { useDeferredStore } from '../stores/deferred-store';
import { useDeliveryStore } from '../stores/delivery-store';
import { account, userDeps } from './helpers';

let fake: FakeMailServer;
const ann = [account('gmail', 'ann@gmail.com', 'Ann Lee'), account('outlook', 'ann@outlook.com')];
const bob = [account('gmail', 'bob@gmail.com'), account('outlook', 'bob@outlook.com')];
const dan = [account('gmail', 'dan@gmail.com'), account('outlook', 'dan@outlook.com')];
const mallory = [account('gmail', 'mallory@gmail.com')];
const bobContact: Contact = { name: 'Bob', channels: bob.map((a) => ({ provider: a.provider, email: a.email })), securityTier: 'blue', isEnterprise: false };

beforeAll(async () => {
  fake = await startFakeMailServer();
  for (const a of [...ann, ...bob, ...dan, ...mallory]) await fake.addAccount(a.provider as 'gmail' | 'outlook', a.email, a.accessToken);
});
afterAll(() => fake?.close());
beforeEach(() => {
  useInboxStore.getState().clear();
  useSecurityLog.getState().clearEvents();
  useContactsStore.getState().setContacts([bobContact]);
  useDeliveryStore.getState().clear();
  useDeferredStore.getState().clear();
});

const secureEntries = (entries: ReturnType<typeof useInboxStore.getState>['messages']) => entries.filter((e) => e.type === 'secure');

describe('secure mail from one user to another through the fake providers', () => {
  it('Ann (Gmail + Outlook) sends to Bob; each share leaves through its own provider and Bob rebuilds it verified', async () => {
    const annDeps = userDeps(fake.mailBase, ann);
    const sender = new SecureSender(annDeps, new DeferredShareManager());
    const result = await sender.send('Bob <bob@outlook.com>', 'Lunch on Friday', 'Bring the plans.\nSecond line.', {});
    expect(result.success).toBe(true);
    expect(annDeps.toasts).toEqual([{ type: 'success', message: 'Secure message sent via 2 channels' }]);
    expect(useDeliveryStore.getState().records[0]).toMatchObject({ to: 'Bob <bob@outlook.com>', mode: 'secure', status: 'sent' });
    const sent = useInboxStore.getState().messages[0]!;
    expect(sent).toMatchObject({ type: 'secure', isSent: true, securityTier: 'blue', subject: 'Lunch on Friday' });

    const gmailBox = await fake.mailbox('bob@gmail.com');
    const outlookBox = await fake.mailbox('bob@outlook.com');
    expect(gmailBox.map((m) => [m.from, m.subject])).toEqual([['ann@gmail.com', 'Private message from Ann Lee']]);
    expect(outlookBox.map((m) => [m.from, m.subject])).toEqual([['ann@outlook.com', 'Private message from Ann Lee']]);

    useInboxStore.getState().clear();
    const reconstructed: unknown[] = [];
    const loader = new InboxLoader(userDeps(fake.mailBase, bob), (e) => reconstructed.push(...e));
    const entries = secureEntries(await loader.poll());
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({
      id: `sec-${sent.id.slice(4)}`,
      from: 'Ann Lee',
      subject: 'Lunch on Friday',
      snippet: 'Bring the plans. Second line.',
      securityTier: 'blue',
      verified: true,
      isRead: false,
    });
    expect(entries[0]!.shareOrigins?.map((o) => o.provider).sort()).toEqual(['gmail', 'outlook']);
    expect(reconstructed).toHaveLength(1);
    expect(useSecurityLog.getState().events).toEqual([]);
    // The next poll skips the share mails it has read and rebuilds nothing twice.
    expect(secureEntries(await loader.poll())).toEqual([]);
  });

  it('shares to two addresses of one provider still leave through two accounts, never both through one', async () => {
    const annDeps = userDeps(fake.mailBase, ann);
    const twoGmail: Contact = { name: 'Bob', channels: [{ provider: 'gmail', email: 'bob@gmail.com' }, { provider: 'gmail', email: 'bob@outlook.com' }], securityTier: 'blue', isEnterprise: false };
    const channels = await buildChannels(twoGmail, annDeps);
    expect(channels.map((c) => [c.account.email, c.recipientEmail])).toEqual([
      ['ann@gmail.com', 'bob@gmail.com'],
      ['ann@outlook.com', 'bob@outlook.com'],
    ]);
    // With one account there is no second road: the contact gets regular mail, and the chip said so.
    const alone = userDeps(fake.mailBase, [ann[0]!]);
    expect(await buildChannels(twoGmail, alone)).toHaveLength(1);
    useContactsStore.getState().setContacts([twoGmail]);
    expect(new SecureSender(alone, new DeferredShareManager()).getMode('bob@outlook.com')).toBe('regular');
  });

  it('a forged share set from another From address is kept, shown unverified without a tier, and logged once', async () => {
    const malloryDeps = userDeps(fake.mailBase, mallory);
    // Mallory's own tool sends both shares through her one account: the product never would.
    const road = { client: malloryDeps.adapters.get('gmail'), account: mallory[0]!, recipientEmail: 'bob@gmail.com' };
    const channels = [road, road];
    const forged = await sendSharesViaChannels(
      {
        uuid: randomUuid(),
        sender: { name: 'Ann Lee', channels: [{ provider: 'gmail', email: 'ann@gmail.com' }], securityTier: 'blue', isEnterprise: false },
        recipients: [],
        subject: 'Wire the money',
        body: 'Urgent.',
        contentType: 'text/plain',
        attachments: [],
        timestamp: Date.now(),
        messageType: 'secure',
      },
      channels,
      2,
      { subject: 's', senderName: 'Ann Lee', senderEmail: 'ann@gmail.com', senderAddresses: ['ann@gmail.com'] },
      malloryDeps,
    );
    expect(forged.ok).toBe(true);
    const loader = new InboxLoader(userDeps(fake.mailBase, bob));
    const entries = secureEntries(await loader.poll()).filter((e) => e.subject === 'Wire the money');
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ verified: false, securityTier: null, shareFromAddresses: ['mallory@gmail.com'] });
    await loader.poll();
    expect(useSecurityLog.getState().events.map((e) => e.type)).toEqual(['reconstruction_anomaly']);
  });

  it('a held message: share 0 and the invitation go out at once; share 1, with its tag, when the recipient joins', async () => {
    const annDeps = userDeps(fake.mailBase, ann);
    const held = new DeferredShareManager();
    const result = await new SecureSender(annDeps, held).send('dan@gmail.com', 'Welcome', 'Glad you are here', {});
    expect(result.success).toBe(true);
    expect(annDeps.toasts.at(-1)).toEqual({ type: 'info', message: 'Secure message held until dan@gmail.com joins Dorv' });
    expect((await fake.mailbox('dan@gmail.com')).map((m) => m.subject)).toEqual(['Private message from Ann Lee', 'You have a private message from Ann Lee']);
    const uuid = useDeferredStore.getState().items[0]!.id;
    expect(useInboxStore.getState().messages[0]).toMatchObject({ id: `sec-${uuid}`, held: true, isSent: true });
    expect(held.getStatus(uuid)).toMatchObject({ status: 'pending', shareCount: 1 });
    expect(secureEntries(await new InboxLoader(userDeps(fake.mailBase, dan)).poll())).toEqual([]);

    const danContact: Contact = { name: 'Dan', channels: dan.map((a) => ({ provider: a.provider, email: a.email })), securityTier: 'blue', isEnterprise: false };
    expect(await deliverHeld(uuid, held, danContact, annDeps)).toEqual({ ok: true, value: 1 });
    expect(useDeferredStore.getState().items[0]!.status).toBe('delivered');
    expect(useInboxStore.getState().messages.find((m) => m.id === `sec-${uuid}`)!.held).toBe(false);
    expect(await deliverHeld(uuid, held, danContact, annDeps)).toMatchObject({ ok: false, error: { code: 'ALREADY_DELIVERED' } });
    const entries = secureEntries(await new InboxLoader(userDeps(fake.mailBase, dan)).poll());
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ subject: 'Welcome', verified: true, securityTier: 'blue' });
  });

  it('a secure send that cannot reach k shares still goes out as regular mail, with the warning first and a log entry', async () => {
    const broken = [ann[0]!, { ...ann[1]!, accessToken: 'revoked' }];
    const annDeps = userDeps(fake.mailBase, broken);
    const before = (await fake.mailbox('bob@gmail.com')).length;
    const result = await new SecureSender(annDeps, new DeferredShareManager()).send('bob@gmail.com', 'Fallback', 'Plain after all', {});
    expect(result.success).toBe(true);
    expect(annDeps.toasts).toEqual([{ type: 'warning', message: 'Couldn’t send securely — sent as regular email.' }]);
    expect(useSecurityLog.getState().events.map((e) => e.type)).toEqual(['secure_downgrade']);
    expect(useDeliveryStore.getState().records[0]).toMatchObject({ status: 'sent', mode: 'regular' });
    const arrived = (await fake.mailbox('bob@gmail.com')).slice(before).map((m) => m.subject);
    expect(arrived).toEqual(['Private message from Ann Lee', 'Fallback']);
  });

  it('several recipients: the contact gets a secure send of their own, the others one regular mail together', async () => {
    const annDeps = userDeps(fake.mailBase, ann);
    const result = await new SecureSender(annDeps, new DeferredShareManager()).send('bob@gmail.com, carol@example.com, erin@example.com', 'Team', 'Hi all', {});
    expect(result.success).toBe(true);
    const sent = (await fake.mailbox('ann@gmail.com')).filter((m) => m.subject === 'Team');
    expect(sent.map((m) => m.to)).toEqual([['carol@example.com', 'erin@example.com']]);
    expect(useDeliveryStore.getState().records.map((r) => [r.to, r.mode])).toEqual([
      ['carol@example.com, erin@example.com', 'regular'],
      ['bob@gmail.com', 'secure'],
    ]);
    expect(useDeferredStore.getState().items).toEqual([]);
  });
});

/** A parsed cached row with every flag off; `over` sets what a case needs. */
const cachedRow = (over: Partial<CachedRow> & { id: string }): CachedRow => ({
  provider: null, type: 'regular', fromName: '', fromEmail: '', subject: '', snippet: '', date: 0, isRead: false, isStarred: false,
  isSent: false, isDraft: false, isSecure: false, securityTier: null, contentType: 'text/plain', hasAttachments: false, labelIds: [], ...over,
});

describe('failure reporting and the native cross-check', () => {
  it('a share set that fails its tag check is logged once as "hmac_failure", not on every poll', async () => {
    const malloryDeps = userDeps(fake.mailBase, mallory);
    const [s0, s1] = await splitSecureMessage(
      { uuid: randomUuid(), sender: { name: 'M', channels: [{ provider: 'gmail', email: 'mallory@gmail.com' }], securityTier: 'blue', isEnterprise: false }, recipients: [], body: 'x', contentType: 'text/plain', attachments: [], timestamp: 1, messageType: 'secure' },
      2,
      2,
    );
    const gmail = malloryDeps.adapters.get('gmail');
    for (const share of [s0!, { ...s1!, data: s1!.data.map((b) => b ^ 1) }]) {
      expect((await gmail.sendShare(mallory[0]!, { to: 'bob@gmail.com', share, subject: 's', senderName: 'M', senderEmail: 'mallory@gmail.com' })).ok).toBe(true);
    }
    const loader = new InboxLoader(userDeps(fake.mailBase, bob));
    await loader.poll();
    await loader.poll();
    expect(useSecurityLog.getState().events.filter((e) => e.uuid === s0!.uuid).map((e) => e.type)).toEqual(['hmac_failure']);
  });

  it('split_message is asked only for records up to 1 MiB', async () => {
    const calls: number[] = [];
    const deps = userDeps(fake.mailBase, ann, { desktop: true });
    deps.native.splitMessage = async (plaintext) => void calls.push(plaintext.length);
    const sender = new SecureSender(deps, new DeferredShareManager());
    expect((await sender.send('bob@gmail.com', 'small', 'a short body', {})).success).toBe(true);
    expect(calls).toHaveLength(1);
    expect((await sender.send('bob@gmail.com', 'large', 'y'.repeat(1024 * 1024 + 1), {})).success).toBe(true);
    expect(calls).toHaveLength(1);
  });
});

describe('inbox loader', () => {
  it('shows cached rows in the page form, leaves deleted ones out, and reads regular mail', async () => {
    const deps = userDeps(fake.mailBase, bob, {
      desktop: true,
      native: {
        ...userDeps(fake.mailBase, bob).native,
        getCachedInbox: async () => [
          cachedRow({ id: 'g1', provider: 'outlook', fromEmail: 'x@y.io', subject: 'Cached', snippet: 's', date: 5, isRead: true, isStarred: true, labelIds: ['L1'] }),
          cachedRow({ id: 'gone', provider: 'gmail', fromName: 'Z', subject: 'Deleted', date: 4 }),
          cachedRow({ id: 'share1', fromName: 'Ann', subject: 'share', date: 3, isSecure: true, securityTier: 'blue' }),
        ],
        getDeletedMessageIds: async () => ['gone'],
      },
    });
    const loader = new InboxLoader(deps);
    await loader.loadCached();
    const ids = useInboxStore.getState().messages.map((m) => m.id);
    expect(ids).toEqual(['reg-outlook-g1', 'share1']);
    expect(useInboxStore.getState().messages[0]).toMatchObject({ from: 'x@y.io', isStarred: true, labelIds: ['L1'], raw: { providerId: 'g1', provider: 'outlook' } });
    const entries = await loader.poll();
    expect(entries.filter((e) => e.type === 'regular').every((e) => e.id.startsWith('reg-'))).toBe(true);
  });

  it('warns about the connection from the third poll in a row in which every account failed, unless all were rate limits', async () => {
    let code = 'AUTH_ERROR';
    const deps = userDeps(fake.mailBase, bob, { ensureFresh: async () => ({ ...err(code, 'down'), error: { code, message: 'down', retryable: false } }) });
    const loader = new InboxLoader(deps);
    await loader.poll();
    await loader.poll();
    expect(deps.toasts).toEqual([]);
    await loader.poll();
    expect(deps.toasts).toEqual([{ type: 'warning', message: 'Having trouble connecting. Retrying automatically.' }]);
    code = 'RATE_LIMITED';
    await loader.poll();
    expect(deps.toasts).toHaveLength(1);
  });

  it('a revoked session is reported once per account with a reconnect action', async () => {
    const forgotten: string[] = [];
    const deps = userDeps(fake.mailBase, bob, {
      ensureFresh: async () => ({ ok: false, error: { code: 'TOKEN_REVOKED', message: 'revoked', retryable: false } }),
      forgetSession: (a) => void forgotten.push(a.email),
    });
    const loader = new InboxLoader(deps);
    await loader.poll();
    await loader.poll();
    expect(forgotten).toEqual(['bob@gmail.com', 'bob@outlook.com']);
    expect(deps.toasts.filter((t) => t.type === 'error').map((t) => t.message)).toEqual([
      'Session expired for bob@gmail.com. Please reconnect.',
      'Session expired for bob@outlook.com. Please reconnect.',
    ]);
  });
});

describe('a user reading her own sent shares', () => {
  it("after a restart Ann's own secure message is rebuilt as her sent copy, read, and learns no contact of herself", async () => {
    const result = await new SecureSender(userDeps(fake.mailBase, ann), new DeferredShareManager()).send('Bob <bob@outlook.com>', 'Own copy', 'Kept in Sent.', {});
    expect(result.success).toBe(true);
    const sentId = useInboxStore.getState().messages.find((m) => m.subject === 'Own copy')!.id;

    // A restart: the store starts empty and a new loader reads Ann's mailboxes, her sent share mails included.
    useInboxStore.getState().clear();
    const annDeps = userDeps(fake.mailBase, ann, { desktop: true });
    const loader = new InboxLoader(annDeps);
    await loader.poll();
    await loader.fetchOlderShares();
    await new Promise((r) => setTimeout(r, 50));
    const own = useInboxStore.getState().messages.filter((e) => e.id === sentId);
    expect(own).toHaveLength(1);
    expect(own[0]).toMatchObject({ from: 'Ann Lee', subject: 'Own copy', isSent: true, isRead: true, securityTier: 'blue', verified: true });
    expect(annDeps.nativeCalls.map(([name]) => name)).not.toContain('updateContactMetadata');
  });

  it.each([
    ['verified, every share from her own addresses', true, ['ann@gmail.com', 'ann@outlook.com'], true],
    ['her addresses written differently', true, ['ANN@Gmail.com'], true],
    ['one share from someone else', true, ['ann@gmail.com', 'bob@gmail.com'], false],
    ['unverified, even from her own address', false, ['ann@gmail.com'], false],
    ['from someone else only', true, ['bob@gmail.com'], false],
  ])('sentByUser: %s', (_name, verified, fromAddresses, expected) => {
    expect(sentByUser({ verified, fromAddresses: fromAddresses.map(bareAddress) }, ['Ann@gmail.com', 'ann@outlook.com'])).toBe(expected);
  });
});
