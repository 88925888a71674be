import { err, ok, type Result } from '../result';
import { randomBytes } from '../random';
import { randomUuid } from './encoding';
import { decodeSecureMessage, encodeSecureMessage, type SecureMessage } from './secure-message';

export type Share = {
  uuid: string;
  index: number;
  totalShares: number;
  threshold: number;
  data: Uint8Array;
  hmacKey: Uint8Array;
  hmacSignature: Uint8Array;
  providerMessageId?: string;
  sourceProvider?: 'gmail' | 'outlook' | 'yahoo';
};

/**
 * Largest share count the page makes or accepts. The rebuild solves a (k·b)² bit system, so the count is
 * bounded to keep a crafted share from freezing the page; real senders use one share per recipient address.
 */
export const MAX_SHARES = 32;
export const TAG_BYTES = 32;

export const validShareParams = (n: number, k: number): boolean =>
  Number.isInteger(n) && Number.isInteger(k) && k >= 2 && k <= n && n <= MAX_SHARES;

function isPrime(c: number): boolean {
  if (c < 3 || c % 2 === 0) return false;
  for (let d = 3; d * d <= c; d += 2) if (c % d === 0) return false;
  return true;
}

/** Smallest prime that is at least n and at least 3. */
export function sharePrime(n: number): number {
  let c = Math.max(n, 3);
  while (!isPrime(c)) c++;
  return c;
}

export const blockSize = (n: number): number => sharePrime(n) - 1;

/** PKCS #7 padding with block size b: always 1 to b bytes of value L. */
export function padBlocks(bytes: Uint8Array, b: number): Uint8Array {
  const padLength = b - (bytes.length % b);
  const out = new Uint8Array(bytes.length + padLength);
  out.set(bytes);
  out.fill(padLength, bytes.length);
  return out;
}

export function unpadBlocks(bytes: Uint8Array, b: number): Result<Uint8Array> {
  if (bytes.length === 0) return err('INVALID_PADDING', 'Input is empty');
  if (bytes.length % b !== 0) return err('INVALID_PADDING', 'Input length is not a multiple of block size');
  const v = bytes[bytes.length - 1]!;
  if (v < 1 || v > b) return err('INVALID_PADDING', `Invalid padding value: ${v}`);
  for (let i = bytes.length - v; i < bytes.length; i++) {
    if (bytes[i] !== v) return err('INVALID_PADDING', 'Inconsistent padding bytes');
  }
  return ok(bytes.slice(0, bytes.length - v));
}

const importHmacKey = (key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> =>
  crypto.subtle.importKey('raw', key as BufferSource, { name: 'HMAC', hash: 'SHA-256' }, false, [usage]);

export async function hmacSha256(key: Uint8Array, bytes: Uint8Array): Promise<Uint8Array> {
  const k = await importHmacKey(key, 'sign');
  return new Uint8Array(await crypto.subtle.sign('HMAC', k, bytes as BufferSource));
}

/** Draws a fresh 32-byte key and tags the bytes with HMAC-SHA-256. */
export async function signTag(bytes: Uint8Array): Promise<{ key: Uint8Array; tag: Uint8Array }> {
  const key = randomBytes(TAG_BYTES);
  return { key, tag: await hmacSha256(key, bytes) };
}

/** A key the platform refuses (an empty one) verifies nothing. */
export async function verifyTag(key: Uint8Array, bytes: Uint8Array, tag: Uint8Array): Promise<boolean> {
  try {
    const k = await importHmacKey(key, 'verify');
    return await crypto.subtle.verify('HMAC', k, tag as BufferSource, bytes as BufferSource);
  } catch {
    return false;
  }
}

/**
 * XOR-only (k, n) threshold split over blocks of b = p - 1 bytes. Rows 0..k-2 are random (or given, for
 * byte-exact comparisons with another implementation), row k-1 is the secret. Byte t·b + j of share s is
 * the XOR over rows i of row_i[t·b + ((j + s·i) mod p)], leaving out offset b (the implicit zero piece).
 */
export function splitBlocks(secret: Uint8Array, n: number, k: number, randomRows?: readonly Uint8Array[]): Uint8Array[] {
  const p = sharePrime(n);
  const b = p - 1;
  const length = secret.length;
  if (length === 0 || length % b !== 0) {
    throw new RangeError(`Message length ${length} is not a multiple of block size ${b}`);
  }
  const rows: Uint8Array[] = [];
  for (let i = 0; i < k - 1; i++) {
    const given = randomRows?.[i];
    if (given && given.length !== length) throw new RangeError(`Random row ${i} must be ${length} bytes`);
    rows.push(given ?? randomBytes(length));
  }
  rows.push(secret);
  const blocks = length / b;
  const shares: Uint8Array[] = [];
  for (let s = 0; s < n; s++) {
    const share = new Uint8Array(length);
    for (let i = 0; i < k; i++) {
      const row = rows[i]!;
      for (let j = 0; j < b; j++) {
        const offset = (j + s * i) % p;
        if (offset === b) continue;
        for (let t = 0, base = 0; t < blocks; t++, base += b) share[base + j]! ^= row[base + offset]!;
      }
    }
    shares.push(share);
  }
  return shares;
}

/**
 * Solves the share system once (Gauss-Jordan over GF(2), bit-packed rows of 2·k·b columns) and applies
 * the solution to every block: for each secret piece j, the list of share bytes (r, q) whose XOR gives it.
 */
function solveSecretPieces(indices: readonly number[], p: number, k: number): Array<Array<[number, number]>> {
  const b = p - 1;
  const unknowns = k * b;
  const words = Math.ceil((2 * unknowns) / 32);
  const matrix: Uint32Array[] = [];
  const set = (row: Uint32Array, col: number) => {
    row[col >>> 5]! ^= 1 << (col & 31);
  };
  const has = (row: Uint32Array, col: number) => ((row[col >>> 5]! >>> (col & 31)) & 1) === 1;
  for (let r = 0; r < k; r++) {
    const s = indices[r]!;
    for (let j = 0; j < b; j++) {
      const row = new Uint32Array(words);
      for (let i = 0; i < k; i++) {
        const offset = (j + s * i) % p;
        if (offset !== b) set(row, i * b + offset);
      }
      set(row, unknowns + r * b + j);
      matrix.push(row);
    }
  }
  let pivot = 0;
  for (let col = 0; col < unknowns && pivot < matrix.length; col++) {
    let found = -1;
    for (let r = pivot; r < matrix.length; r++) {
      if (has(matrix[r]!, col)) {
        found = r;
        break;
      }
    }
    if (found < 0) continue;
    [matrix[pivot], matrix[found]] = [matrix[found]!, matrix[pivot]!];
    const pivotRow = matrix[pivot]!;
    for (let r = 0; r < matrix.length; r++) {
      const row = matrix[r]!;
      if (r === pivot || !has(row, col)) continue;
      for (let w = 0; w < words; w++) row[w]! ^= pivotRow[w]!;
    }
    pivot++;
  }
  const pieces: Array<Array<[number, number]>> = [];
  for (let j = 0; j < b; j++) {
    const row = matrix[(k - 1) * b + j]!;
    const marks: Array<[number, number]> = [];
    for (let m = 0; m < unknowns; m++) {
      if (has(row, unknowns + m)) marks.push([Math.floor(m / b), m % b]);
    }
    pieces.push(marks);
  }
  return pieces;
}

export function combineBlocks(shareData: readonly Uint8Array[], indices: readonly number[], n: number, k: number): Uint8Array {
  if (shareData.length !== k || indices.length !== k) {
    throw new RangeError(`Expected ${k} shares, got ${shareData.length}`);
  }
  const p = sharePrime(n);
  const b = p - 1;
  const length = shareData[0]?.length ?? 0;
  const pieces = solveSecretPieces(indices, p, k);
  const out = new Uint8Array(length);
  const blocks = Math.floor(length / b);
  for (let j = 0; j < b; j++) {
    for (const [r, q] of pieces[j]!) {
      const share = shareData[r]!;
      for (let t = 0, base = 0; t < blocks; t++, base += b) out[base + j]! ^= share[base + q]!;
    }
  }
  return out;
}

/** Serialises, pads, tags and splits a message into n shares of which any k rebuild it. */
export async function splitSecureMessage(message: SecureMessage, n: number, k: number): Promise<Share[]> {
  if (!validShareParams(n, k)) throw new RangeError(`Share count ${n} or threshold ${k} out of range`);
  if (message.uuid === '') message.uuid = randomUuid();
  const padded = padBlocks(encodeSecureMessage(message), blockSize(n));
  const { key, tag } = await signTag(padded);
  return splitBlocks(padded, n, k).map((data, index) => ({
    uuid: message.uuid,
    index,
    totalShares: n,
    threshold: k,
    data,
    hmacKey: key.slice(),
    hmacSignature: tag.slice(),
  }));
}

export async function combineShares(shares: readonly Share[]): Promise<Result<SecureMessage>> {
  const first = shares[0];
  if (!first) return err('INSUFFICIENT_SHARES', 'No shares provided');
  const { uuid, totalShares: n, threshold: k } = first;
  if (!validShareParams(n, k)) return err('INVALID_SHARES', `Share count ${n} or threshold ${k} out of range`);
  if (shares.length < k) return err('INSUFFICIENT_SHARES', `Need ${k} shares, got ${shares.length}`);
  const b = blockSize(n);
  const seen = new Set<number>();
  for (const share of shares) {
    if (share.uuid !== uuid) return err('INVALID_SHARES', 'Shares have different UUIDs');
    if (share.totalShares !== n || share.threshold !== k) return err('INVALID_SHARES', 'Shares have inconsistent n/k values');
    if (!Number.isInteger(share.index) || share.index < 0 || share.index >= n) {
      return err('INVALID_INDEX', `Share index ${share.index} out of range [0, ${n})`);
    }
    if (seen.has(share.index)) return err('INVALID_INDEX', `Duplicate share index ${share.index}`);
    seen.add(share.index);
  }
  const used = shares.slice(0, k);
  for (const share of used) {
    if (share.data.length === 0 || share.data.length % b !== 0) {
      return err('INVALID_SHARES', `Share length ${share.data.length} not a multiple of block size ${b}`);
    }
    if (share.data.length !== first.data.length) return err('INVALID_SHARES', 'Shares have different lengths');
  }
  const combined = combineBlocks(used.map((s) => s.data), used.map((s) => s.index), n, k);
  if (!(await verifyTag(first.hmacKey, combined, first.hmacSignature))) {
    return err('HMAC_FAILURE', 'HMAC verification failed — data may be corrupted or tampered');
  }
  const unpadded = unpadBlocks(combined, b);
  if (!unpadded.ok) return err('HMAC_FAILURE', `Unpadding failed: ${unpadded.error.message}`);
  const decoded = decodeSecureMessage(unpadded.value);
  if (!decoded.ok) return err('INVALID_SHARES', `Deserialization failed: ${decoded.error.message}`);
  if (decoded.value.uuid.trim().toLowerCase() !== uuid.trim().toLowerCase()) {
    return err('UUID_MISMATCH', 'TLV UUID does not match envelope UUID');
  }
  return ok({ ...decoded.value, uuid });
}
