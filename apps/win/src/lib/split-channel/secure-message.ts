import { err, ok, type Result } from '../result';
import { bytesToUuid, concatBytes, utf8Decode, utf8Encode, uuidToBytes } from './encoding';

export type Channel = { provider: 'gmail' | 'outlook' | 'yahoo' | 'imap'; email: string };

export type Participant = {
  name: string;
  channels: Channel[];
  securityTier: 'green' | 'blue' | null;
  isEnterprise: boolean;
};

export type Attachment = { filename: string; mimeType: string; data: Uint8Array };

export type SecureMessage = {
  uuid: string;
  sender: Participant;
  recipients: Participant[];
  subject?: string;
  body: string;
  contentType: 'text/plain' | 'text/html';
  attachments: Attachment[];
  timestamp: number;
  messageType: 'secure';
};

export const TlvType = {
  MESSAGE_BODY: 1,
  ATTACHMENT: 2,
  SENDER_ID: 3,
  TIMESTAMP: 4,
  MESSAGE_UUID: 5,
  CONTENT_TYPE: 11,
  MESSAGE_SUBJECT: 12,
  SENDER_EMAIL: 13,
} as const;

const TLV_HEADER = 5;
const TWO_TO_32 = 2 ** 32;

export type TlvItem = { type: number; value: Uint8Array };

function item(type: number, value: Uint8Array): Uint8Array {
  const out = new Uint8Array(TLV_HEADER + value.length);
  out[0] = type;
  new DataView(out.buffer).setUint32(1, value.length, false);
  out.set(value, TLV_HEADER);
  return out;
}

/** Items back to back: one type byte, the value length as 32-bit big-endian, the value. */
export const encodeTlv = (items: readonly TlvItem[]): Uint8Array => concatBytes(items.map((i) => item(i.type, i.value)));

/**
 * Splits bytes into items, in order; stops at the first truncated header or overlong value, or at the first
 * item that `visit` refuses (its error is returned).
 */
export function decodeTlv(bytes: Uint8Array, visit?: (item: TlvItem) => Result<never> | undefined): Result<TlvItem[]> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const items: TlvItem[] = [];
  let pos = 0;
  while (pos < bytes.length) {
    if (bytes.length - pos < TLV_HEADER) return err('INVALID_TLV', 'Truncated TLV header');
    const type = bytes[pos]!;
    const length = view.getUint32(pos + 1, false);
    const start = pos + TLV_HEADER;
    if (length > bytes.length - start) {
      return err('BUFFER_OVERFLOW', `TLV value exceeds data length at type 0x${type.toString(16)}`);
    }
    const found = { type, value: bytes.subarray(start, start + length) };
    const refused = visit?.(found);
    if (refused) return refused;
    items.push(found);
    pos = start + length;
  }
  return ok(items);
}

function timestampBytes(ms: number): Uint8Array {
  const out = new Uint8Array(8);
  const view = new DataView(out.buffer);
  view.setUint32(0, Math.floor(ms / TWO_TO_32) >>> 0, false);
  view.setUint32(4, ms % TWO_TO_32 >>> 0, false);
  return out;
}

/** File name and MIME type carry a one-byte length; longer values are cut at a character boundary to fit. */
function fitByteLength(text: string): Uint8Array {
  let bytes = utf8Encode(text);
  if (bytes.length <= 255) return bytes;
  let chars = Array.from(text);
  while (bytes.length > 255) {
    chars = chars.slice(0, -1);
    bytes = utf8Encode(chars.join(''));
  }
  return bytes;
}

function attachmentValue(a: Attachment): Uint8Array {
  const name = fitByteLength(a.filename);
  const mime = fitByteLength(a.mimeType);
  return concatBytes([Uint8Array.of(name.length), name, Uint8Array.of(mime.length), mime, a.data]);
}

export function encodeSecureMessage(message: SecureMessage): Uint8Array {
  const items = [item(TlvType.MESSAGE_UUID, uuidToBytes(message.uuid)), item(TlvType.SENDER_ID, utf8Encode(message.sender.name))];
  const address = message.sender.channels[0]?.email ?? '';
  if (address !== '') items.push(item(TlvType.SENDER_EMAIL, utf8Encode(address)));
  items.push(item(TlvType.TIMESTAMP, timestampBytes(message.timestamp)));
  items.push(item(TlvType.CONTENT_TYPE, utf8Encode(message.contentType)));
  if (message.subject) items.push(item(TlvType.MESSAGE_SUBJECT, utf8Encode(message.subject)));
  items.push(item(TlvType.MESSAGE_BODY, utf8Encode(message.body)));
  for (const a of message.attachments) items.push(item(TlvType.ATTACHMENT, attachmentValue(a)));
  return concatBytes(items);
}

function decodeAttachment(value: Uint8Array): Attachment {
  // Lengths that point past the value read what is there; the data is whatever remains.
  const nameEnd = Math.min(1 + (value[0] ?? 0), value.length);
  const filename = utf8Decode(value.subarray(1, nameEnd));
  const mimeLength = value[nameEnd] ?? 0;
  const mimeEnd = Math.min(nameEnd + 1 + mimeLength, value.length);
  const mimeType = utf8Decode(value.subarray(Math.min(nameEnd + 1, value.length), mimeEnd));
  return { filename, mimeType, data: value.slice(mimeEnd) };
}

export function decodeSecureMessage(bytes: Uint8Array): Result<SecureMessage> {
  let uuid = '';
  let senderName = '';
  let senderEmail = '';
  let subject = '';
  let timestamp = 0;
  let contentType: SecureMessage['contentType'] = 'text/plain';
  let body = '';
  const attachments: Attachment[] = [];
  const items = decodeTlv(bytes, ({ type, value }) => {
    const length = value.length;
    switch (type) {
      case TlvType.MESSAGE_UUID:
        if (length !== 16) return err<never>('INVALID_TLV', 'UUID must be 16 bytes');
        uuid = bytesToUuid(value);
        break;
      case TlvType.TIMESTAMP: {
        if (length !== 8) return err<never>('INVALID_TLV', 'Timestamp must be 8 bytes');
        const v = new DataView(value.buffer, value.byteOffset, 8);
        timestamp = v.getUint32(0, false) * TWO_TO_32 + v.getUint32(4, false);
        break;
      }
      case TlvType.CONTENT_TYPE: {
        const text = utf8Decode(value);
        if (text === 'text/plain' || text === 'text/html') contentType = text;
        break;
      }
      case TlvType.SENDER_ID:
        senderName = utf8Decode(value);
        break;
      case TlvType.SENDER_EMAIL:
        senderEmail = utf8Decode(value);
        break;
      case TlvType.MESSAGE_SUBJECT:
        subject = utf8Decode(value);
        break;
      case TlvType.MESSAGE_BODY:
        body = utf8Decode(value);
        break;
      case TlvType.ATTACHMENT:
        attachments.push(decodeAttachment(value));
        break;
      default:
        break;
    }
    return undefined;
  });
  if (!items.ok) return items;
  if (uuid === '') return err('MISSING_FIELD', 'Missing MESSAGE_UUID');
  const message: SecureMessage = {
    uuid,
    sender: {
      name: senderName,
      channels: senderEmail !== '' ? [{ provider: 'imap', email: senderEmail }] : [],
      securityTier: null,
      isEnterprise: false,
    },
    recipients: [],
    body,
    contentType,
    attachments,
    timestamp,
    messageType: 'secure',
  };
  if (subject !== '') message.subject = subject;
  return ok(message);
}
