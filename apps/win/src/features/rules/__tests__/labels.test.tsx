import { screen, waitFor, within } from '@testing-library/react';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { GmailClient, GraphClient, type MailAccount } from '../../../lib/providers';
import { ok } from '../../../lib/result';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import { renderWithProviders } from '../../../testing/render';
import { useLabelsStore } from '../../../stores/labels-store';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { LabelsSection } from '..';
import { startLabelSync } from '../labels/label-sync';

let fake: FakeMailServer;
let gmail: GmailClient;
let graph: GraphClient;
const annG: MailAccount = { email: 'ann@gmail.test', accessToken: 'g-ann' };
const annO: MailAccount = { email: 'ann@outlook.test', accessToken: 'o-ann' };
const connected = (provider: ConnectedAccount['provider'], a: MailAccount): ConnectedAccount => ({ provider, ...a, refreshToken: 'r', expiresAt: 0 });

beforeAll(async () => {
  fake = await startFakeMailServer();
  gmail = new GmailClient(fake.mailBase);
  graph = new GraphClient(fake.mailBase);
  await fake.addAccount('gmail', annG.email, annG.accessToken);
  await fake.addAccount('outlook', annO.email, annO.accessToken);
});
afterAll(() => fake?.close());

async function gmailUserLabels(): Promise<Array<{ id: string; name: string }>> {
  const listed = await gmail.fetchLabels(annG);
  if (!listed.ok) throw new Error(listed.error.message);
  return (listed.value as Array<{ id: string; name: string; type: string }>).filter((l) => l.type === 'user').map(({ id, name }) => ({ id, name }));
}
const local = (name: string) => useLabelsStore.getState().labels.find((l) => l.name === name);

describe('labels kept in step with Gmail and Outlook', () => {
  it('imports and links provider labels, then pushes creation, renaming and confirmed deletion to Gmail', async () => {
    // Made at the providers, outside Dorv: a Gmail label, one Gmail will drop, and an Outlook category.
    const receipts = await gmail.createLabel(annG, 'Receipts', '#16a765');
    expect(receipts.ok).toBe(true);
    expect((await graph.createCategory(annO, 'Blue team', 'preset7')).ok).toBe(true);
    useLabelsStore.getState().setLabels([
      { id: 'lbl-1', name: 'receipts', color: '#000000' },
      { id: 'lbl-2', name: 'Gone', color: '#111111', gmailId: 'Label_gone' },
    ]);
    useAccountsStore.setState({ connectedAccounts: [connected('gmail', annG), connected('outlook', annO)], primaryEmail: annG.email, sessionRestored: true });
    const stop = startLabelSync({ gmail, graph, ensureFresh: async (a) => ok(a), labelsRestored: () => true });

    await waitFor(() => expect(local('receipts')?.gmailId).toBeTruthy());
    await waitFor(() => expect(local('Blue team')).toMatchObject({ color: '#3B82F6', outlookId: expect.any(String) }));
    expect(useLabelsStore.getState().labels.map((l) => l.name)).toEqual(['receipts', 'Blue team']);

    const { user } = renderWithProviders(<LabelsSection />, { path: '/app/settings' });
    await user.type(screen.getByLabelText('Label name'), 'Travel');
    await user.click(screen.getByRole('button', { name: 'Add Label' }));
    await waitFor(async () => expect((await gmailUserLabels()).map((l) => l.name)).toContain('Travel'));
    await waitFor(() => expect(local('Travel')?.gmailId).toBeTruthy());

    await user.click(screen.getByRole('button', { name: 'Travel' }));
    const field = screen.getByLabelText('New name for Travel');
    await user.clear(field);
    await user.type(field, ' Trips {Enter}');
    await waitFor(async () => expect((await gmailUserLabels()).map((l) => l.name)).toEqual(['Receipts', 'Trips']));

    // Deleting a Gmail label asks first; Cancel keeps it everywhere.
    await user.click(screen.getByRole('button', { name: 'Delete label Trips' }));
    const ask = screen.getByRole('dialog', { name: 'Delete label' });
    expect(ask).toHaveTextContent('"Trips" is also a label in your Gmail account. Deleting it here deletes it in Gmail too');
    await user.click(within(ask).getByRole('button', { name: 'Cancel' }));
    expect(local('Trips')).toBeDefined();
    await user.click(screen.getByRole('button', { name: 'Delete label Trips' }));
    await user.click(within(screen.getByRole('dialog', { name: 'Delete label' })).getByRole('button', { name: 'Delete label' }));
    await waitFor(async () => expect((await gmailUserLabels()).map((l) => l.name)).toEqual(['Receipts']));
    expect(local('Trips')).toBeUndefined();

    // A label Gmail does not know goes without a question, and nothing is asked of Gmail.
    await user.click(screen.getByRole('button', { name: 'Delete label Blue team' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(local('Blue team')).toBeUndefined();
    expect((await gmailUserLabels()).map((l) => l.name)).toEqual(['Receipts']);
    stop();
  });
});
