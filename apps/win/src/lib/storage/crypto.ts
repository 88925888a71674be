import { err, ok, type Result } from '../result';
import { randomBytes } from '../random';

export const PBKDF2_ITERATIONS = 600_000;
export const SALT_BYTES = 16;
export const IV_BYTES = 12;
export const KEY_BITS = 256;

/** In memory each field is bytes; in IndexedDB and JSON each is a list of numbers 0 to 255. */
export type EncryptedBlob = { iv: Uint8Array; ciphertext: Uint8Array; salt: Uint8Array };
export type StoredBlob = { iv: number[]; ciphertext: number[]; salt: number[] };

export const generateSalt = (): Uint8Array => randomBytes(SALT_BYTES);

const buffer = (bytes: Uint8Array): BufferSource => bytes as BufferSource;

export async function deriveKey(password: string, salt: Uint8Array): Promise<Result<CryptoKey>> {
  try {
    const base = await crypto.subtle.importKey('raw', buffer(new TextEncoder().encode(password)), 'PBKDF2', false, ['deriveKey']);
    const key = await crypto.subtle.deriveKey(
      { name: 'PBKDF2', hash: 'SHA-256', salt: buffer(salt), iterations: PBKDF2_ITERATIONS },
      base,
      { name: 'AES-GCM', length: KEY_BITS },
      false,
      ['encrypt', 'decrypt'],
    );
    return ok(key);
  } catch {
    return err('KEY_DERIVATION_ERROR', 'Failed to derive encryption key');
  }
}

/**
 * A device key for one browser database. It is made non-extractable: it is stored as a key object beside
 * the data it protects, and no script ever needs its raw bytes.
 */
export async function generateDeviceKey(): Promise<Result<CryptoKey>> {
  try {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: KEY_BITS }, false, ['encrypt', 'decrypt']);
    return ok(key);
  } catch {
    return err('KEY_DERIVATION_ERROR', 'Failed to generate device key');
  }
}

export async function exportKeyJwk(key: CryptoKey): Promise<Result<JsonWebKey>> {
  try {
    return ok(await crypto.subtle.exportKey('jwk', key));
  } catch {
    return err('KEY_DERIVATION_ERROR', 'Failed to export key as JWK');
  }
}

export async function importKeyJwk(jwk: JsonWebKey): Promise<Result<CryptoKey>> {
  try {
    return ok(await crypto.subtle.importKey('jwk', jwk, { name: 'AES-GCM', length: KEY_BITS }, false, ['encrypt', 'decrypt']));
  } catch {
    return err('KEY_DERIVATION_ERROR', 'Failed to import key from JWK');
  }
}

export async function encryptBytes(key: CryptoKey, bytes: Uint8Array, salt: Uint8Array): Promise<Result<EncryptedBlob>> {
  try {
    const iv = randomBytes(IV_BYTES);
    const ciphertext = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: buffer(iv) }, key, buffer(bytes)));
    return ok({ iv, ciphertext, salt });
  } catch {
    return err('ENCRYPTION_ERROR', 'AES-256-GCM encryption failed');
  }
}

export async function decryptBytes(key: CryptoKey, blob: EncryptedBlob): Promise<Result<Uint8Array>> {
  try {
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: buffer(blob.iv) }, key, buffer(blob.ciphertext));
    return ok(new Uint8Array(plain));
  } catch {
    return err('DECRYPTION_ERROR', 'AES-256-GCM decryption failed');
  }
}

export const encryptJson = (key: CryptoKey, value: unknown, salt: Uint8Array): Promise<Result<EncryptedBlob>> =>
  encryptBytes(key, new TextEncoder().encode(JSON.stringify(value)), salt);

export async function decryptJson<T = unknown>(key: CryptoKey, blob: EncryptedBlob): Promise<Result<T>> {
  const plain = await decryptBytes(key, blob);
  if (!plain.ok) return plain;
  try {
    return ok(JSON.parse(new TextDecoder().decode(plain.value)) as T);
  } catch {
    return err('DECRYPTION_ERROR', 'Failed to parse decrypted JSON');
  }
}

export const toStoredBlob = (blob: EncryptedBlob): StoredBlob => ({
  iv: Array.from(blob.iv),
  ciphertext: Array.from(blob.ciphertext),
  salt: Array.from(blob.salt),
});

const isByteList = (v: unknown): v is number[] => Array.isArray(v) && v.every((b) => Number.isInteger(b) && b >= 0 && b <= 255);

/** A stored blob read back; anything that is not three byte lists reads as no blob. */
export function fromStoredBlob(value: unknown): EncryptedBlob | null {
  if (typeof value !== 'object' || value === null) return null;
  const { iv, ciphertext, salt } = value as Record<string, unknown>;
  if (!isByteList(iv) || !isByteList(ciphertext) || !isByteList(salt)) return null;
  return { iv: Uint8Array.from(iv), ciphertext: Uint8Array.from(ciphertext), salt: Uint8Array.from(salt) };
}
