/** The platform's random source fills at most this many bytes per call. */
const MAX_RANDOM_SLICE = 65_536;

export function randomBytes(length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let offset = 0; offset < length; offset += MAX_RANDOM_SLICE) {
    crypto.getRandomValues(out.subarray(offset, Math.min(offset + MAX_RANDOM_SLICE, length)));
  }
  return out;
}

export function toHex(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += b.toString(16).padStart(2, '0');
  return text;
}

/** Identifiers made by the page: random bytes in lowercase hexadecimal. */
export const randomHexId = (byteCount: number): string => toHex(randomBytes(byteCount));
