import PostalMime from 'postal-mime';
import { describe, expect, it } from 'vitest';
import { base64UrlEncode, utf8Encode } from '../encoding';
import type { SecureMessage } from '../secure-message';
import {
  buildGraphShareMessage,
  buildShareHtml,
  buildShareMime,
  extractSharePayload,
  parseGmailShare,
  parseGraphShare,
  readableName,
  type GmailMessage,
  type ShareSendRequest,
} from '../share-mail';
import { combineShares, splitSecureMessage, type Share } from '../threshold';

const message = (): SecureMessage => ({
  uuid: '',
  sender: { name: 'Anna Lee', channels: [{ provider: 'gmail', email: 'anna@example.com' }], securityTier: null, isEnterprise: false },
  recipients: [],
  subject: 'Plans',
  body: 'Meet at noon — bring the key.',
  contentType: 'text/plain',
  attachments: [{ filename: 'a.bin', mimeType: 'application/octet-stream', data: Uint8Array.from({ length: 3000 }, (_, i) => i & 255) }],
  timestamp: 1_700_000_000_000,
  messageType: 'secure',
});

const request = (share: Share, over: Partial<ShareSendRequest> = {}): ShareSendRequest => ({
  to: 'bob@example.net',
  share,
  subject: 'Plans',
  senderName: 'Anna Lee',
  senderEmail: 'anna@example.com',
  ...over,
});

/** What Gmail's API would hand back for a raw mail, built from an independent MIME parser's reading. */
async function asGmailMessage(raw: string, id: string): Promise<GmailMessage> {
  const parsed = await PostalMime.parse(raw);
  const headers = parsed.headers.map((h) => ({ name: h.key, value: h.value }));
  const part = (mimeType: string, text: string | undefined) => ({ mimeType, body: { data: base64UrlEncode(utf8Encode(text ?? '')) } });
  return {
    id,
    payload: {
      mimeType: 'multipart/alternative',
      headers,
      body: { size: 0 },
      parts: [part('text/plain', parsed.text), ...(parsed.html ? [part('text/html', parsed.html)] : [])],
    },
  };
}

describe('share mail', () => {
  it('is read by an independent MIME parser and rebuilds the message from any two of three mails', async () => {
    const shares = await splitSecureMessage(message(), 3, 2);
    const mails = shares.map((s) => buildShareMime(request(s, { senderAddresses: ['anna@example.com', 'anna@outlook.com'] }), 'anna@example.com'));
    expect(mails.every((m) => m.split('\r\n').every((line) => line.length <= 998))).toBe(true);

    const parsed = await PostalMime.parse(mails[0]!);
    expect(parsed.subject).toBe('Private message from Anna Lee');
    expect(parsed.from?.address).toBe('anna@example.com');
    const header = (name: string) => parsed.headers.find((h) => h.key === name)?.value;
    expect(header('x-dorv-version')).toBe('1.0');
    expect(header('x-dorv-uuid')).toBe(shares[0]!.uuid);
    expect([header('x-dorv-index'), header('x-dorv-total'), header('x-dorv-threshold')]).toEqual(['0', '3', '2']);
    expect(header('x-dorv-hmac-key')).toHaveLength(44);
    expect(header('x-dorv-sender-addresses')).toBe('anna@example.com,anna@outlook.com');
    expect(parsed.html).toContain('ENCRYPTED SHARE · FRAGMENT 1 OF 3');

    const boundaries = mails.map((m) => /boundary="([^"]+)"/.exec(m)?.[1]);
    expect(new Set(boundaries)).toEqual(new Set([`dorv-${shares[0]!.uuid.replace(/-/g, '').slice(0, 16)}`]));

    const read = await Promise.all(mails.map((m, i) => asGmailMessage(m, `g${i}`).then(parseGmailShare)));
    expect(read[2]?.hints).toEqual({ senderAddresses: ['anna@example.com', 'anna@outlook.com'], providerFromAddress: 'anna@example.com' });
    expect(read[2]?.share.providerMessageId).toBe('g2');
    const rebuilt = await combineShares([read[2]!.share, read[0]!.share]);
    expect(rebuilt.ok && rebuilt.value.body).toBe('Meet at noon — bring the key.');
    expect(rebuilt.ok && rebuilt.value.attachments[0]?.data).toEqual(message().attachments[0]!.data);
  });

  it('reads the Graph form from its HTML card alone', async () => {
    const shares = await splitSecureMessage(message(), 2, 2);
    const graph = shares.map((s, i) => {
      const sent = buildGraphShareMessage(request(s, { primaryRecipientAddress: 'bob@example.net' }), 'anna@outlook.com');
      return parseGraphShare({ id: `m${i}`, internetMessageHeaders: sent.internetMessageHeaders, body: { contentType: 'html', content: sent.body.content }, from: { emailAddress: { address: 'anna@outlook.com' } } });
    });
    expect(graph[0]?.hints.primaryRecipientAddress).toBe('bob@example.net');
    const rebuilt = await combineShares(graph.map((g) => g!.share));
    expect(rebuilt.ok && rebuilt.value.subject).toBe('Plans');
  });

  it('keeps header injection out of the mail and limits sender addresses to five', async () => {
    const [share] = await splitSecureMessage(message(), 2, 2);
    const six = ['a@1.io', 'b@2.io', 'c@3.io', 'd@4.io', 'e@5.io', 'f@6.io'];
    const raw = buildShareMime(request(share!, { senderName: 'Eve\r\nBcc: spy@evil.io', senderAddresses: six, artCard: false }), 'anna@example.com');
    const parsed = await PostalMime.parse(raw);
    expect(parsed.bcc).toBeUndefined();
    expect(parsed.headers.find((h) => h.key === 'x-dorv-sender-addresses')?.value).toBe('a@1.io,b@2.io,c@3.io,d@4.io,e@5.io');
    expect(parsed.html).toBeUndefined();
  });

  it.each([
    ['both markers', 'x Encrypted://\nQUJD\nREVG\n=> Generated by Murvex (TM) y', 'QUJD\nREVG'],
    ['no trailer', '  Encrypted://QUJD  ', 'Encrypted://QUJD'],
    ['no start marker', '  QUJD\n', 'QUJD'],
  ])('extracts the payload with %s', (_n, text, payload) => {
    expect(extractSharePayload(text)).toBe(payload);
  });

  it.each([
    ['anna.maria_lee@example.com', 'Anna Maria Lee'],
    ['j--doe@x.io', 'J Doe'],
    ['Anna Maria', 'Anna Maria'],
  ])('shows %s as %s on the card', (name, shown) => {
    expect(readableName(name)).toBe(shown);
    expect(buildShareHtml(name, 'x@y.z', 'QUJD', '00000000-0000-4000-8000-000000000000', 1, 2)).toContain(`${shown} sent you a secure message.`);
  });

  it('escapes inserted texts in the card', () => {
    const html = buildShareHtml('<b>"Eve" & co</b>', 'e@x.io', 'QUJD', 'u', 2, 3);
    expect(html).toContain('&lt;b&gt;&quot;Eve&quot; &amp; co&lt;/b&gt; sent you');
    expect(html).toContain('FRAGMENT 2 OF 3');
  });

  describe('reader bounds', () => {
    const KEY = 'A'.repeat(43) + '=';
    const mail = (headers: Record<string, string>, body = 'Encrypted://QUJD\n=> Generated by Murvex (TM)'): GmailMessage => ({
      payload: {
        headers: Object.entries({ 'X-Dorv-Version': '1.0', 'X-Dorv-UUID': 'u-1', 'X-Dorv-Index': '1', 'X-Dorv-Total': '3', 'X-Dorv-Threshold': '2', 'X-Dorv-HMAC-Key': KEY, 'X-Dorv-HMAC-Sig': KEY, From: 'A <a@x.io>', ...headers }).map(([name, value]) => ({ name, value })),
        body: { data: base64UrlEncode(utf8Encode(body)) },
      },
    });

    it.each([
      ['a plain mail', { 'X-Dorv-Version': '' }],
      ['letters as index', { 'X-Dorv-Index': 'two' }],
      ['a missing UUID', { 'X-Dorv-UUID': '' }],
      ['a huge share count', { 'X-Dorv-Total': '4000000000', 'X-Dorv-Threshold': '3000000000' }],
      ['a threshold above the count', { 'X-Dorv-Threshold': '4' }],
      ['an index beyond the count', { 'X-Dorv-Index': '3' }],
      ['a short key', { 'X-Dorv-HMAC-Key': 'QUJD' }],
      ['an overlong tag text', { 'X-Dorv-HMAC-Sig': 'A'.repeat(5000) }],
    ])('skips %s', (_n, headers) => {
      expect(parseGmailShare(mail(headers))).toBeNull();
    });

    it('reads an index written with a trailing blank and keeps the From header as given', () => {
      const read = parseGmailShare(mail({ 'X-Dorv-Index': '2 ' }));
      expect(read?.share.index).toBe(2);
      expect(read?.share.data).toEqual(utf8Encode('ABC'));
      expect(read?.hints).toEqual({ providerFromAddress: 'A <a@x.io>' });
    });
  });
});
