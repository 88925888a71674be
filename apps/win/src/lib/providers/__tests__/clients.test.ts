import { simpleParser } from 'mailparser';
import PostalMime from 'postal-mime';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { startFakeMailServer, type FakeMailServer } from '../../../testing/fake-mail-server';
import { randomUuid, utf8Encode } from '../../split-channel/encoding';
import { buildShareMime } from '../../split-channel/share-mail';
import { splitSecureMessage, type Share } from '../../split-channel/threshold';
import { GmailClient, gmailListQuery } from '../gmail-client';
import { GraphClient, graphListFilter } from '../graph-client';
import { MAX_LINE_OCTETS } from '../mime';
import { snippetOf } from '../../snippet';
import type { MailAccount } from '../types';

let fake: FakeMailServer;
let gmail: GmailClient;
let graph: GraphClient;
const annG: MailAccount = { email: 'ann@gmail.com', accessToken: 'g-ann' };
const annO: MailAccount = { email: 'ann@outlook.com', accessToken: 'o-ann' };
const bobG: MailAccount = { email: 'bob@gmail.com', accessToken: 'g-bob' };
const bobO: MailAccount = { email: 'bob@outlook.com', accessToken: 'o-bob' };

beforeAll(async () => {
  fake = await startFakeMailServer();
  gmail = new GmailClient(fake.mailBase);
  graph = new GraphClient(fake.mailBase);
  await fake.addAccount('gmail', annG.email, annG.accessToken);
  await fake.addAccount('outlook', annO.email, annO.accessToken);
  await fake.addAccount('gmail', bobG.email, bobG.accessToken);
  await fake.addAccount('outlook', bobO.email, bobO.accessToken);
});
afterAll(() => fake?.close());

/** Runs `work` while recording the addresses the page asked for. */
async function recordUrls<T>(work: () => Promise<T>): Promise<{ result: T; urls: URL[] }> {
  const real = globalThis.fetch;
  const urls: URL[] = [];
  const spy = vi.spyOn(globalThis, 'fetch').mockImplementation((input, init) => {
    urls.push(new URL(String(input)));
    return real(input, init);
  });
  try {
    return { result: await work(), urls };
  } finally {
    spy.mockRestore();
  }
}

const longestLine = (raw: string) => Math.max(...raw.split('\r\n').map((l) => Buffer.byteLength(l)));

async function bothParsers(raw: string) {
  const [postal, parsed] = await Promise.all([PostalMime.parse(raw), simpleParser(raw)]);
  return { postal, parsed };
}

async function makeShares(n: number, k: number, body = 'Secret body'): Promise<Share[]> {
  return splitSecureMessage(
    {
      uuid: randomUuid(),
      sender: { name: 'Ann', channels: [{ provider: 'gmail', email: annG.email }], securityTier: 'blue', isEnterprise: false },
      recipients: [],
      subject: 'Private plans',
      body,
      contentType: 'text/plain',
      attachments: [],
      timestamp: 1_765_000_000_000,
      messageType: 'secure',
    },
    n,
    k,
  );
}

describe('list requests per folder', () => {
  const exclusion = '-subject:"[Encrypted" -subject:"Private message from"';
  it.each([
    ['inbox', undefined, exclusion],
    ['starred', undefined, `${exclusion} is:starred`],
    ['spam', undefined, `${exclusion} in:spam`],
    ['archive', undefined, `${exclusion} -in:inbox -in:spam -in:trash -in:drafts`],
    ['drafts', undefined, `${exclusion} in:drafts`],
    ['sent', 1_765_000_000_999, `${exclusion} after:1765000000 in:sent`],
    ['unknown', undefined, exclusion],
  ])('Gmail %s asks q=%s', async (folder, since, q) => {
    expect(gmailListQuery({ folder, ...(since ? { since } : {}) })).toBe(q);
    const { result, urls } = await recordUrls(() => gmail.fetchEmails(annG, { folder, ...(since ? { since } : {}) }));
    expect(result.ok).toBe(true);
    expect(urls[0]!.searchParams.get('q')).toBe(q);
    expect(urls[0]!.searchParams.get('includeSpamTrash')).toBe(folder === 'spam' ? 'true' : null);
  });

  const exclude = "(not(startsWith(subject, '[Encrypted')) and not(startsWith(subject, 'Private message from')))";
  it.each([
    ['inbox', '/messages', `receivedDateTime ge 1970-01-01T00:00:00Z and ${exclude}`],
    ['starred', '/messages', `receivedDateTime ge 1970-01-01T00:00:00Z and ${exclude} and flag/flagStatus eq 'flagged'`],
    ['spam', '/mailFolders/junkemail/messages', `receivedDateTime ge 1970-01-01T00:00:00Z and ${exclude}`],
    ['archive', '/mailFolders/archive/messages', `receivedDateTime ge 1970-01-01T00:00:00Z and ${exclude}`],
    ['drafts', '/mailFolders/drafts/messages', `receivedDateTime ge 1970-01-01T00:00:00Z and ${exclude}`],
    ['sent', '/mailFolders/sentitems/messages', `receivedDateTime ge 2025-12-06T05:46:40Z and ${exclude}`],
  ])('Graph %s asks %s with the time bound first (accepted by Graph)', async (folder, path, filter) => {
    const since = folder === 'sent' ? 1_765_000_000_000 : undefined;
    expect(graphListFilter({ folder, ...(since ? { since } : {}) })).toBe(filter);
    const { result, urls } = await recordUrls(() => graph.fetchEmails(annO, { folder, ...(since ? { since } : {}) }));
    expect(result).toMatchObject({ ok: true });
    expect(urls[0]!.pathname).toBe(`/mail/v1.0/me${path}`);
    expect(urls[0]!.searchParams.get('$filter')).toBe(filter);
    expect(urls[0]!.searchParams.get('$orderby')).toBe('receivedDateTime desc');
  });

  it('a Graph message in a list names its sender as Gmail does, and its HTML body gives a row text without markup', async () => {
    const html = '<html><head><style>p{color:red}</style></head><body><p>Q3 &amp; <b>the chart</b></p><p>Nora</p></body></html>';
    const listed = { value: [{ id: 'o1', subject: 'Chart', receivedDateTime: '2026-12-18T10:00:00Z', isRead: false, from: { emailAddress: { name: 'Nora Quinn', address: 'nora@example.test' } }, body: { contentType: 'html', content: html } }] };
    const spy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(JSON.stringify(listed), { status: 200, headers: { 'Content-Type': 'application/json' } }));
    try {
      const page = await graph.fetchEmails(annO, {});
      expect(page.ok).toBe(true);
      const [mail] = page.ok ? page.value.items : [];
      expect(mail).toMatchObject({ from: 'Nora Quinn <nora@example.test>', contentType: 'text/html', body: html });
      expect(snippetOf(mail!.body, mail!.contentType)).toBe('Q3 & the chart Nora');
    } finally {
      spy.mockRestore();
    }
  });

  it('the share list filters are accepted as sent, and the fake refuses the unordered form', async () => {
    const { result, urls } = await recordUrls(() => graph.fetchShares(annO, { since: 1_000 }));
    expect(result.ok).toBe(true);
    expect(urls[0]!.searchParams.get('$filter')).toBe(
      "receivedDateTime ge 1970-01-01T00:00:01Z and (startsWith(subject, '[Encrypted') or startsWith(subject, 'Private message from'))",
    );
    const refused = await fetch(
      `${fake.mailBase}/v1.0/me/messages?$orderby=${encodeURIComponent('receivedDateTime desc')}&$filter=${encodeURIComponent("startsWith(subject, 'x')")}`,
      { headers: { Authorization: `Bearer ${annO.accessToken}` } },
    );
    expect(refused.status).toBe(400);
    expect(await refused.text()).toContain('InefficientFilter');
  });
});

describe('mail that leaves through the clients', () => {
  it('a regular Gmail mail with attachments reads back the same in two MIME parsers and in Graph', async () => {
    const subject = `Grüße aus Zürich — ${'ünïcødé '.repeat(20)}✓`;
    const body = `Hello Bob,\n${'x'.repeat(2_500)}\nÇa va?`;
    const attachments = [
      { filename: 'plain.txt', mimeType: 'text/plain', data: utf8Encode('plain text') },
      { filename: `Résumé "final" – ${'ü'.repeat(120)}.pdf`, mimeType: 'application/pdf', data: Uint8Array.from({ length: 5_000 }, (_, i) => i % 251) },
    ];
    const sent = await gmail.sendEmail(annG, { to: ['bob@outlook.com', 'carol@example.com'], cc: ['bob@gmail.com'], bcc: ['hidden@example.com'], subject, body, contentType: 'text/plain', attachments, inReplyTo: '<m1@x>' });
    expect(sent.ok).toBe(true);
    const [copy] = (await fake.mailbox(annG.email)).filter((m) => m.labels.includes('SENT'));
    expect(longestLine(copy!.raw)).toBeLessThanOrEqual(MAX_LINE_OCTETS);
    const { postal, parsed } = await bothParsers(copy!.raw);
    expect(postal.subject).toBe(subject);
    expect(parsed.subject).toBe(subject);
    expect(postal.text?.replace(/\r\n/g, '\n').trim()).toBe(body);
    expect(parsed.text?.replace(/\r\n/g, '\n').trim()).toBe(body);
    expect(postal.attachments.map((a) => a.filename)).toEqual(attachments.map((a) => a.filename));
    expect(parsed.attachments.map((a) => a.filename)).toEqual(attachments.map((a) => a.filename));
    expect(new Uint8Array(parsed.attachments[1]!.content)).toEqual(attachments[1]!.data);
    expect(parsed.inReplyTo).toBe('<m1@x>');
    expect(parsed.headers.get('bcc')).toMatchObject({ text: 'hidden@example.com' });

    const inbox = await graph.fetchEmails(bobO, {});
    expect(inbox.ok && inbox.value.items.find((m) => m.subject === subject)).toMatchObject({ from: 'ann@gmail.com', to: ['bob@outlook.com', 'carol@example.com'], cc: ['bob@gmail.com'] });
    const delivered = (await fake.mailbox(bobO.email)).find((m) => m.subject === subject)!;
    expect(delivered.headers.some((h) => h.name.toLowerCase() === 'bcc')).toBe(false);
  });

  it('shares in Gmail form parse in both parsers and come back from Gmail and Graph with their hints', async () => {
    const [s0, s1] = await makeShares(2, 2);
    const request = (to: string, share: Share) => ({ to, share: share!, subject: 's', senderName: 'Ann Lee', senderEmail: annG.email, senderAddresses: [annG.email, annO.email], primaryRecipientAddress: to });
    const raw = buildShareMime(request(bobG.email, s0!), annG.email);
    expect(longestLine(raw)).toBeLessThanOrEqual(MAX_LINE_OCTETS);
    const { postal, parsed } = await bothParsers(raw);
    expect(postal.subject).toBe('Private message from Ann Lee');
    expect(parsed.headers.get('x-dorv-uuid')).toBe(s0!.uuid);
    expect(postal.text).toContain('Encrypted://');

    expect((await gmail.sendShare(annG, request(bobG.email, s0!))).ok).toBe(true);
    expect(await graph.sendShare(annO, request(bobO.email, s1!))).toEqual({ ok: true, value: 'accepted' });
    const viaGmail = await gmail.fetchShares(bobG, {});
    const viaGraph = await graph.fetchShares(bobO, {});
    const mine = (p: typeof viaGmail) => (p.ok ? p.value.items.filter((i) => i.share.uuid === s0!.uuid) : []);
    expect(mine(viaGmail)).toHaveLength(1);
    expect(mine(viaGraph)).toHaveLength(1);
    expect(mine(viaGmail)[0]!.hints).toEqual({ providerFromAddress: annG.email, senderAddresses: [annG.email, annO.email], primaryRecipientAddress: bobG.email });
    expect(mine(viaGraph)[0]!.hints.providerFromAddress).toBe(annO.email);
    expect(mine(viaGraph)[0]!.share.data).toEqual(s1!.data);
    expect(mine(viaGmail)[0]!.share.hmacKey).toEqual(s0!.hmacKey);
    // Share mails stay out of regular lists and searches.
    const regular = await gmail.fetchEmails(bobG, {});
    expect(regular.ok && regular.value.items.some((m) => m.subject.startsWith('Private message from'))).toBe(false);
    const searched = await graph.searchMessages(bobO, 'Private');
    expect(searched).toMatchObject({ ok: true, value: { items: [] } });
  });

  it('a share already read is not fetched again', async () => {
    const first = await gmail.fetchShares(bobG, {});
    const ids = new Set(first.ok ? first.value.items.map((i) => i.share.providerMessageId!) : []);
    expect(ids.size).toBeGreaterThan(0);
    const { result, urls } = await recordUrls(() => gmail.fetchShares(bobG, { skipIds: ids }));
    expect(result).toMatchObject({ ok: true, value: { items: [] } });
    expect(urls).toHaveLength(1);
  });

  it('Graph search sends $search alone and leaves share mails out', async () => {
    await graph.sendEmail(annO, { to: [bobO.email], subject: 'Quarterly "plan"', body: 'numbers', contentType: 'text/plain' });
    const { result, urls } = await recordUrls(() => graph.searchMessages(bobO, 'Quarterly "plan"'));
    expect([...urls[0]!.searchParams.keys()].sort()).toEqual(['$search', '$top']);
    expect(urls[0]!.searchParams.get('$search')).toBe('"Quarterly \\"plan\\""');
    expect(result.ok).toBe(true);
  });
});

describe('mailbox operations', () => {
  it('Gmail modify, trash and labels; Graph categories, move and category delete with an encoded id', async () => {
    await gmail.sendEmail(bobG, { to: [annG.email], subject: 'to label', body: 'b', contentType: 'text/plain' });
    const list = await gmail.fetchEmails(annG, {});
    const mail = list.ok ? list.value.items.find((m) => m.subject === 'to label')! : null;
    expect(mail).toBeTruthy();
    expect((await gmail.modifyLabels(annG, mail!.id, ['STARRED'], ['UNREAD'])).ok).toBe(true);
    const starred = await gmail.fetchEmails(annG, { folder: 'starred' });
    expect(starred.ok && starred.value.items.map((m) => [m.subject, m.isRead])).toEqual([['to label', true]]);
    expect((await gmail.trashMessage(annG, mail!.id)).ok).toBe(true);
    const made = await gmail.createLabel(annG, 'Work', '#000000', '#ffffff');
    expect(made).toMatchObject({ ok: true, value: { name: 'Work', color: { backgroundColor: '#000000' } } });
    const labelId = (made.ok ? (made.value as { id: string }).id : '');
    expect((await gmail.updateGmailLabel(annG, labelId, 'Work 2')).ok).toBe(true);
    expect((await gmail.deleteLabel(annG, labelId)).ok).toBe(true);
    expect(await gmail.deleteLabel(annG, labelId)).toMatchObject({ ok: false, error: { code: 'PROVIDER_ERROR', message: 'Gmail API error: 404', retryable: false, provider: 'gmail' } });

    const cat = await graph.createCategory(annO, 'Blue team');
    expect(cat).toMatchObject({ ok: true, value: { displayName: 'Blue team', color: 'none' } });
    await graph.sendEmail(bobO, { to: [annO.email], subject: 'to categorise', body: 'b', contentType: 'text/html' });
    const inbox = await graph.fetchEmails(annO, {});
    const g = inbox.ok ? inbox.value.items.find((m) => m.subject === 'to categorise')! : null;
    expect(g?.contentType).toBe('text/html');
    expect((await graph.modifyLabels(annO, g!.id, ['Blue team'], [])).ok).toBe(true);
    expect((await graph.getEmail(annO, g!.id))).toMatchObject({ ok: true, value: { labels: ['Blue team'] } });
    expect((await graph.trashMessage(annO, g!.id)).ok).toBe(true);
    const after = await graph.fetchEmails(annO, {});
    expect(after.ok && after.value.items.some((m) => m.id === g!.id)).toBe(false);
    expect((await graph.deleteCategory(annO, (cat.ok ? (cat.value as { id: string }).id : ''))).ok).toBe(true);
    expect((await graph.checkHealth(annO)).ok).toBe(true);
    expect(await gmail.checkHealth({ ...annG, accessToken: 'wrong' })).toMatchObject({ ok: false, error: { code: 'AUTH_ERROR', message: 'Unauthorized', retryable: false } });
  });

  it('fetchAllShares hands out pages of 50 and stops at its limit', async () => {
    const shares = await makeShares(2, 2, 'x');
    for (let i = 0; i < 120; i++) await gmail.sendShare(annG, { to: 'many@gmail.com', share: shares[0]!, subject: 's', senderName: 'Ann', senderEmail: annG.email });
    await fake.addAccount('gmail', 'many@gmail.com', 'g-many');
    for (let i = 0; i < 120; i++) await gmail.sendShare(annG, { to: 'many@gmail.com', share: shares[0]!, subject: 's', senderName: 'Ann', senderEmail: annG.email });
    const pages: number[] = [];
    for await (const page of gmail.fetchAllShares({ email: 'many@gmail.com', accessToken: 'g-many' })) pages.push(page.ok ? page.value.length : -1);
    expect(pages).toEqual([50, 50]);
  });
});
