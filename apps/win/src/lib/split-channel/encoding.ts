import { randomBytes, toHex } from '../random';

const STANDARD = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const URL_SAFE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

const DECODE_TABLE = (() => {
  const table = new Uint8Array(128);
  for (let i = 0; i < STANDARD.length; i++) table[STANDARD.charCodeAt(i)] = i;
  return table;
})();

function encodeWith(alphabet: string, bytes: Uint8Array, pad: boolean): string {
  const parts: string[] = [];
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    parts.push(alphabet[v >> 18]! + alphabet[(v >> 12) & 63]! + alphabet[(v >> 6) & 63]! + alphabet[v & 63]!);
  }
  const rest = bytes.length - i;
  if (rest === 1) {
    const v = bytes[i]! << 16;
    parts.push(alphabet[v >> 18]! + alphabet[(v >> 12) & 63]! + (pad ? '==' : ''));
  } else if (rest === 2) {
    const v = (bytes[i]! << 16) | (bytes[i + 1]! << 8);
    parts.push(alphabet[v >> 18]! + alphabet[(v >> 12) & 63]! + alphabet[(v >> 6) & 63]! + (pad ? '=' : ''));
  }
  return parts.join('');
}

export const base64Encode = (bytes: Uint8Array): string => encodeWith(STANDARD, bytes, true);
export const base64UrlEncode = (bytes: Uint8Array): string => encodeWith(URL_SAFE, bytes, false);

/**
 * Lenient standard-alphabet decoder: white space and trailing "=" are dropped, a character outside the
 * alphabet counts as 0, and floor(length * 3 / 4) bytes come out. Never fails.
 */
export function base64Decode(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, '').replace(/=+$/, '');
  const out = new Uint8Array(Math.floor((clean.length * 3) / 4));
  let bits = 0;
  let acc = 0;
  let pos = 0;
  for (let i = 0; i < clean.length && pos < out.length; i++) {
    const code = clean.charCodeAt(i);
    acc = (acc << 6) | (code < 128 ? DECODE_TABLE[code]! : 0);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[pos++] = (acc >> bits) & 0xff;
      acc &= (1 << bits) - 1;
    }
  }
  return out;
}

export const base64UrlToBytes = (text: string): Uint8Array =>
  base64Decode(text.replace(/-/g, '+').replace(/_/g, '/'));

export const base64UrlToText = (text: string): string => utf8Decode(base64UrlToBytes(text));

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8');
export const utf8Encode = (text: string): Uint8Array => encoder.encode(text);
/** Malformed sequences become replacement characters. */
export const utf8Decode = (bytes: Uint8Array): string => decoder.decode(bytes);

export function bytesToUuid(bytes: Uint8Array): string {
  const hex = toHex(bytes.subarray(0, 16)).padEnd(32, '0');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20, 32)}`;
}

/** Reads 16 pairs of hexadecimal digits after removing hyphens; a pair that is not hexadecimal reads as 0. */
export function uuidToBytes(text: string): Uint8Array {
  const hex = text.replace(/-/g, '');
  const out = new Uint8Array(16);
  for (let i = 0; i < 16; i++) {
    const pair = hex.slice(i * 2, i * 2 + 2);
    out[i] = /^[0-9a-fA-F]{2}$/.test(pair) ? parseInt(pair, 16) : 0;
  }
  return out;
}

export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = randomBytes(16);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  return bytesToUuid(bytes);
}

export function concatBytes(parts: readonly Uint8Array[]): Uint8Array {
  let total = 0;
  for (const p of parts) total += p.length;
  const out = new Uint8Array(total);
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}
