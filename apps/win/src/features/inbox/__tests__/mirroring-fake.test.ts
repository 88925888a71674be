// Flag mirroring and share removal through the real Gmail client against the fake providers.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createAdapters, GmailClient } from '../../../lib/providers';
import { useInboxStore } from '../../../stores/inbox-store';
import { runRestore } from '../../../stores/restore-runs';
import { inboxMessage } from '../../../testing/fixtures';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import type { ConnectedAccount } from '../../accounts';
import { providerMailboxPort } from '../api/provider-port';
import { startGmailFlagMirroring } from '../tasks/flag-mirroring';
import { startShareRemoval } from '../tasks/share-removal';

let fake: FakeMailServer;
const account = (email: string): ConnectedAccount => ({ provider: 'gmail', email, accessToken: `tok-${email}`, refreshToken: 'r', expiresAt: 0 });
const ann = account('ann@gmail.com');
const bo = account('bo@gmail.com');

beforeAll(async () => {
  fake = await startFakeMailServer();
  for (const a of [ann, bo]) await fake.addAccount('gmail', a.email, a.accessToken);
});
afterAll(() => fake?.close());
beforeEach(() => {
  useInboxStore.getState().clear();
  runRestore('readState', () => undefined);
  runRestore('flags', () => undefined);
});

const port = () => ({ ...providerMailboxPort(createAdapters({ gmail: fake.mailBase, graph: fake.mailBase, server: fake.origin })), accounts: () => [ann, bo] });

/** Ann writes to Bo; answers the id of the copy in Bo's mailbox. */
async function mailToBo(subject: string): Promise<string> {
  const sent = await new GmailClient(fake.mailBase).sendEmail({ email: ann.email, accessToken: ann.accessToken }, { to: [bo.email], subject, body: 'hello', contentType: 'text/plain' });
  expect(sent.ok).toBe(true);
  const copy = (await fake.mailbox(bo.email)).find((m) => m.subject === subject);
  expect(copy).toBeDefined();
  return copy!.id;
}

const labelsOf = async (email: string, id: string) => (await fake.mailbox(email)).find((m) => m.id === id)?.labels ?? [];
const settle = async (done: () => Promise<boolean>) => {
  for (let i = 0; i < 100 && !(await done()); i += 1) await new Promise((r) => setTimeout(r, 50));
};

describe('mirroring against the fake Gmail', () => {
  it('star, read and archive reach the mailbox of the account that holds the message', async () => {
    const id = await mailToBo('Budget');
    expect(await labelsOf(bo.email, id)).toEqual(expect.arrayContaining(['INBOX', 'UNREAD']));
    useInboxStore.getState().setMessages([inboxMessage({ id: `reg-gmail-${id}`, accountEmail: bo.email })]);
    const stop = startGmailFlagMirroring(useInboxStore, port());
    useInboxStore.getState().toggleStar(`reg-gmail-${id}`);
    useInboxStore.getState().markAsRead(`reg-gmail-${id}`);
    useInboxStore.getState().archiveMessage(`reg-gmail-${id}`);
    await settle(async () => (await labelsOf(bo.email, id)).includes('STARRED') && !(await labelsOf(bo.email, id)).includes('INBOX'));
    const labels = await labelsOf(bo.email, id);
    expect(labels).toContain('STARRED');
    expect(labels).not.toContain('UNREAD');
    expect(labels).not.toContain('INBOX');
    stop();
  });

  it('deleting a secure message moves its shares to the bin of the holder', async () => {
    const id = await mailToBo('[Encrypted] share');
    useInboxStore.getState().setMessages([inboxMessage({ id: 'sec-1', type: 'secure', shareOrigins: [{ provider: 'gmail', messageId: id }] })]);
    const stop = startShareRemoval(useInboxStore, { ...port(), accounts: () => [bo] });
    useInboxStore.getState().deleteMessage('sec-1');
    await settle(async () => (await labelsOf(bo.email, id)).includes('TRASH'));
    expect(await labelsOf(bo.email, id)).toContain('TRASH');
    stop();
  });
});
