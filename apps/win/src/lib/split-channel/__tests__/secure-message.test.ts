import { describe, expect, it } from 'vitest';
import { base64Decode, base64Encode, base64UrlEncode, base64UrlToText, bytesToUuid, randomUuid, uuidToBytes } from '../encoding';
import { decodeSecureMessage, encodeSecureMessage, type SecureMessage } from '../secure-message';

const UUID = '0123abcd-4567-489a-bcde-f0123456789a';
const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');
const fromHex = (text: string) => Uint8Array.from(text.split(' ').filter(Boolean), (h) => parseInt(h, 16));

function message(over: Partial<SecureMessage> = {}): SecureMessage {
  return {
    uuid: UUID,
    sender: { name: 'Anna', channels: [], securityTier: null, isEnterprise: false },
    recipients: [],
    body: 'hi',
    contentType: 'text/plain',
    attachments: [],
    timestamp: 1_700_000_000_000,
    messageType: 'secure',
    ...over,
  };
}

/** Splits TLV bytes into [type, value] pairs without the code under test. */
function items(bytes: Uint8Array): Array<[number, Uint8Array]> {
  const out: Array<[number, Uint8Array]> = [];
  for (let pos = 0; pos < bytes.length; ) {
    const len = new DataView(bytes.buffer, bytes.byteOffset).getUint32(pos + 1);
    out.push([bytes[pos]!, bytes.slice(pos + 5, pos + 5 + len)]);
    pos += 5 + len;
  }
  return out;
}

const tlv = (type: number, value: number[]) => [type, 0, 0, (value.length >> 8) & 255, value.length & 255, ...value];

describe('TLV form of a secure message', () => {
  it('writes the items in their fixed order, leaving out empty optional ones', () => {
    expect(items(encodeSecureMessage(message())).map(([t]) => t)).toEqual([5, 3, 4, 11, 1]);
    const full = message({
      subject: 'S',
      sender: { name: '', channels: [{ provider: 'gmail', email: 'a@x.io' }, { provider: 'yahoo', email: 'b@y.io' }], securityTier: 'blue', isEnterprise: false },
      attachments: [{ filename: '', mimeType: '', data: Uint8Array.of(9, 8) }],
      body: '',
    });
    const got = items(encodeSecureMessage(full));
    expect(got.map(([t]) => t)).toEqual([5, 3, 13, 4, 11, 12, 1, 2]);
    expect(got[1]![1].length).toBe(0); // empty sender name still written
    expect(new TextDecoder().decode(got[2]![1])).toBe('a@x.io'); // first channel only
    expect(got[6]![1].length).toBe(0); // empty body still written
    expect(hex(got[7]![1])).toBe('00 00 09 08');
  });

  it('writes the UUID as 16 bytes in text order and the time as a 64-bit big-endian number', () => {
    const got = items(encodeSecureMessage(message()));
    expect(hex(got[0]![1])).toBe('01 23 ab cd 45 67 48 9a bc de f0 12 34 56 78 9a');
    expect(hex(got[2]![1])).toBe('00 00 01 8b cf e5 68 00');
  });

  it('reads back every carried field, including text outside ASCII and attachments in order', () => {
    const original = message({
      subject: 'Grüße ✉',
      body: 'Hello — 世界',
      contentType: 'text/html',
      sender: { name: 'Zoë', channels: [{ provider: 'outlook', email: 'z@o.com' }], securityTier: 'green', isEnterprise: true },
      recipients: [{ name: 'R', channels: [], securityTier: null, isEnterprise: false }],
      attachments: [
        { filename: 'a.txt', mimeType: 'text/plain', data: Uint8Array.of(1, 2, 3) },
        { filename: 'b.bin', mimeType: 'application/octet-stream', data: new Uint8Array(0) },
      ],
      timestamp: 2 ** 40 + 12345,
    });
    const decoded = decodeSecureMessage(encodeSecureMessage(original));
    expect(decoded).toEqual({
      ok: true,
      value: {
        ...original,
        sender: { name: 'Zoë', channels: [{ provider: 'imap', email: 'z@o.com' }], securityTier: null, isEnterprise: false },
        recipients: [],
      },
    });
  });

  it.each([
    ['empty input', [], 'MISSING_FIELD', 'Missing MESSAGE_UUID'],
    ['truncated header', [1, 0, 0], 'INVALID_TLV', 'Truncated TLV header'],
    ['body longer than the data', [1, 0, 0, 0, 9, 65], 'BUFFER_OVERFLOW', 'TLV value exceeds data length at type 0x1'],
    ['subject longer than the data', [12, 0, 0, 0, 2, 65], 'BUFFER_OVERFLOW', 'TLV value exceeds data length at type 0xc'],
    ['huge claimed length', [1, 255, 255, 255, 255], 'BUFFER_OVERFLOW', 'TLV value exceeds data length at type 0x1'],
    ['short UUID', tlv(5, [1, 2, 3]), 'INVALID_TLV', 'UUID must be 16 bytes'],
    ['short time', [...tlv(5, Array(16).fill(1)), ...tlv(4, [1])], 'INVALID_TLV', 'Timestamp must be 8 bytes'],
    ['no UUID item', tlv(1, [65]), 'MISSING_FIELD', 'Missing MESSAGE_UUID'],
  ])('refuses %s', (_name, bytes, code, text) => {
    expect(decodeSecureMessage(Uint8Array.from(bytes))).toEqual({ ok: false, error: { code, message: text } });
  });

  it('keeps the last of repeated items, all attachments, skips unknown types and odd content types', () => {
    const enc = new TextEncoder();
    const bytes = Uint8Array.from([
      ...tlv(5, Array(16).fill(0xab)),
      ...tlv(12, [...enc.encode('first')]),
      ...tlv(12, [...enc.encode('second')]),
      ...tlv(11, [...enc.encode('text/markdown')]),
      ...tlv(7, [1, 2, 3]),
      ...tlv(2, [1, 65, 1, 66, 7]),
      ...tlv(2, [0, 0]),
      ...tlv(1, [0xff, 0x41]),
    ]);
    const decoded = decodeSecureMessage(bytes);
    if (!decoded.ok) throw new Error(decoded.error.message);
    expect(decoded.value.subject).toBe('second');
    expect(decoded.value.contentType).toBe('text/plain');
    expect(decoded.value.body).toBe('\uFFFDA');
    expect(decoded.value.attachments).toEqual([
      { filename: 'A', mimeType: 'B', data: Uint8Array.of(7) },
      { filename: '', mimeType: '', data: new Uint8Array(0) },
    ]);
  });
});

describe('encodings', () => {
  it.each([
    ['', '', ''],
    ['f', 'Zg==', 'Zg'],
    ['fo', 'Zm8=', 'Zm8'],
    ['foo', 'Zm9v', 'Zm9v'],
    ['\u00ff\u00fe\u00fb', 'w7/DvsO7', 'w7_DvsO7'],
  ])('Base64 of %j', (text, standard, url) => {
    const bytes = new TextEncoder().encode(text);
    expect(base64Encode(bytes)).toBe(standard);
    expect(base64UrlEncode(bytes)).toBe(url);
    expect(base64Decode(standard)).toEqual(bytes);
    expect(base64UrlToText(url)).toBe(text);
  });

  it('decodes line-broken text and reads foreign characters as zero without failing', () => {
    const data = Uint8Array.from({ length: 100 }, (_, i) => (i * 37) & 255);
    const text = base64Encode(data);
    expect(base64Decode(`${text.slice(0, 30)}\r\n${text.slice(30, 64)}\n ${text.slice(64)}`)).toEqual(data);
    expect(base64Decode('Zm9v!A==')).toEqual(Uint8Array.of(0x66, 0x6f, 0x6f, 0x00));
  });

  it('converts UUIDs between text and bytes and makes version 4 ones', () => {
    expect(bytesToUuid(uuidToBytes(UUID))).toBe(UUID);
    const made = randomUuid();
    expect(made).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(fromHex('01 02')).toEqual(Uint8Array.of(1, 2));
  });
});
