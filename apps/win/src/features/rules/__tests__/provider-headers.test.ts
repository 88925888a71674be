import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { GmailClient, GraphClient, type MailAccount } from '../../../lib/providers';
import { base64UrlEncode, utf8Encode } from '../../../lib/split-channel/encoding';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import { automationHeader } from '../auto-reply/reply-rules';

let fake: FakeMailServer;
const robot: MailAccount = { email: 'robot@gmail.test', accessToken: 'g-robot' };
const annG: MailAccount = { email: 'ann@gmail.test', accessToken: 'g-ann' };
const annO: MailAccount = { email: 'ann@outlook.test', accessToken: 'o-ann' };

beforeAll(async () => {
  fake = await startFakeMailServer();
  for (const [provider, a] of [['gmail', robot], ['gmail', annG], ['outlook', annO]] as const) await fake.addAccount(provider, a.email, a.accessToken);
});
afterAll(() => fake?.close());

describe('the headers the auto-reply checks, as the providers give them', () => {
  it('Gmail and Graph both hand over an Auto-Submitted mail\'s headers, which mark it automated', async () => {
    const raw = [
      `From: Ticket Robot <${robot.email}>`,
      `To: ${annG.email}, ${annO.email}`,
      'Subject: Your ticket was updated',
      'Auto-Submitted: auto-generated',
      'Content-Type: text/plain; charset=UTF-8',
      '',
      'Ticket 42 changed.',
    ].join('\r\n');
    const sent = await fetch(`${fake.mailBase}/gmail/v1/users/me/messages/send`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${robot.accessToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ raw: base64UrlEncode(utf8Encode(raw)) }),
    });
    expect(sent.status).toBe(200);

    const gmail = new GmailClient(fake.mailBase);
    const graph = new GraphClient(fake.mailBase);
    const inGmail = await gmail.fetchEmails(annG);
    const inGraph = await graph.fetchEmails(annO);
    const gmailId = inGmail.ok ? inGmail.value.items[0]!.id : '';
    const graphId = inGraph.ok ? inGraph.value.items[0]!.id : '';
    for (const headers of [await gmail.getHeaders(annG, gmailId), await graph.getHeaders(annO, graphId)]) {
      expect(headers.ok).toBe(true);
      if (!headers.ok) continue;
      expect(headers.value.find((h) => h.name.toLowerCase() === 'from')?.value).toContain(robot.email);
      expect(automationHeader(headers.value)).toBe('Auto-Submitted');
    }
    expect(await gmail.getHeaders(annG, 'missing')).toMatchObject({ ok: false });
  });
});
