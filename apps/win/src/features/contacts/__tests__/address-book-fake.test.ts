// Address-book imports against the fake providers: Google People (connections, then other contacts) and
// Microsoft Graph, whose paging links are followed only on the configured origin, at most 10 pages.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import { readGmailContacts, readOutlookContacts } from '../model/address-book';

let fake: FakeMailServer;
let trap: Server;
let trapOrigin = '';
const trapped: string[] = [];

beforeAll(async () => {
  fake = await startFakeMailServer();
  trap = createServer((req, res) => {
    trapped.push(`${req.url} ${req.headers.authorization ?? ''}`);
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"value":[]}');
  });
  await new Promise<void>((resolve) => trap.listen(0, '127.0.0.1', resolve));
  trapOrigin = `http://127.0.0.1:${(trap.address() as AddressInfo).port}`;
});
afterAll(async () => {
  await fake?.close();
  await new Promise((resolve) => trap?.close(resolve));
});

async function accessToken(provider: 'gmail' | 'outlook'): Promise<string> {
  const r = await fetch(`${fake.origin}/oauth/${provider}/refresh`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: `fake-refresh-${provider}` }),
  });
  return ((await r.json()) as { access_token: string }).access_token;
}

const forceNextLink = (url: string) => fetch(`${fake.origin}/_fake/graph-contacts/next-link`, { method: 'POST', body: JSON.stringify({ url }) });
const contactRequests = async () =>
  ((await (await fetch(`${fake.origin}/_fake/requests`)).json()) as Array<{ path: string }>).filter((r) => r.path === '/v1.0/me/contacts').length;

describe('address-book import against the fake providers', () => {
  it('Google: saved connections first, then other contacts, one entry per address', async () => {
    const read = await readGmailContacts({ token: await accessToken('gmail'), origin: fake.origin });
    expect(read).toEqual({
      ok: true,
      value: [
        { name: 'Alice Martin', email: 'alice@example.com', provider: 'gmail' },
        { name: 'Bob Stone', email: 'bob@example.com', provider: 'gmail' },
        { name: 'carol@example.com', email: 'carol@example.com', provider: 'gmail' },
      ],
    });
    const refused = await readGmailContacts({ token: 'not-a-token', origin: fake.origin });
    expect(refused.ok ? 'read' : refused.error.message).toBe('Gmail token expired or invalid. Please reconnect your account.');
  });

  it('Graph: a paging link to another origin is refused, the bearer token never leaves; same-origin links stop after 10 pages', async () => {
    const token = await accessToken('outlook');
    const expected = [
      { name: 'Dana Reed', email: 'dana@example.com', provider: 'outlook' },
      { name: 'Alice Martin', email: 'Alice@Example.com', provider: 'outlook' },
    ];
    try {
      await forceNextLink(`${trapOrigin}/v1.0/me/contacts?$skip=2`);
      expect(await readOutlookContacts({ token, origin: fake.origin })).toEqual({ ok: true, value: expected });
      expect(trapped).toEqual([]);

      const before = await contactRequests();
      await forceNextLink(`${fake.origin}/v1.0/me/contacts?$top=100&$skip=0`);
      expect(await readOutlookContacts({ token, origin: fake.origin })).toEqual({ ok: true, value: expected });
      expect((await contactRequests()) - before).toBe(10);
    } finally {
      await forceNextLink('');
    }
  });
});
