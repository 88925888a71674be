import { err, ok, type Result } from '../../../lib/result';
import { decryptJson, deriveKey, encryptJson, fromStoredBlob, generateSalt, toStoredBlob } from '../../../lib/storage/crypto';

/**
 * The text the server copies' key is derived from: the sync passphrase when one is set, else the primary
 * address. The address is what copies were always keyed with, so other installations and copies already on
 * the server keep reading; but the server knows that address, so only a passphrase keeps it from reading them.
 */
export const syncKeyMaterial = (passphrase: string, primaryEmail: string): string => (passphrase !== '' ? passphrase : primaryEmail);

/** Why a server copy could not be opened: not a copy at all, or a copy sealed under another key. */
export type OpenFailure = 'UNREADABLE_COPY' | 'DECRYPTION_ERROR';

const base64FromText = (text: string): string => btoa(text);

/**
 * Seals a value as a server copy (`encryptedBlob`): AES-256-GCM under a key derived from `material` and a
 * fresh salt, the blob `{iv, ciphertext, salt}` as number lists in JSON text, then standard Base64.
 */
export async function sealCopy(value: unknown, material: string, salt: Uint8Array = generateSalt()): Promise<Result<string>> {
  const key = await deriveKey(material, salt);
  if (!key.ok) return key;
  const blob = await encryptJson(key.value, value, salt);
  if (!blob.ok) return blob;
  // The JSON text of number lists is plain ASCII, which btoa takes as it is.
  return ok(base64FromText(JSON.stringify(toStoredBlob(blob.value))));
}

/**
 * Opens a server copy sealed by `sealCopy`. A text that is no copy fails with UNREADABLE_COPY; a copy that
 * does not open under this key (another passphrase or address, or altered) fails with DECRYPTION_ERROR.
 */
export async function openCopy<T = unknown>(encryptedBlob: unknown, material: string): Promise<Result<T>> {
  let stored: unknown;
  try {
    if (typeof encryptedBlob !== 'string') throw new Error('not text');
    stored = JSON.parse(atob(encryptedBlob));
  } catch {
    return err('UNREADABLE_COPY', 'The synced copy is not a copy this program wrote');
  }
  const blob = fromStoredBlob(stored);
  if (!blob) return err('UNREADABLE_COPY', 'The synced copy is not a copy this program wrote');
  const key = await deriveKey(material, blob.salt);
  if (!key.ok) return key;
  const value = await decryptJson<T>(key.value, blob);
  return value.ok ? value : err('DECRYPTION_ERROR', 'The synced copy does not open with this key');
}
