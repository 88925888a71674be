import { randomBytes } from '../../../lib/random';

export type PkcePair = { codeVerifier: string; codeChallenge: string };

/** URL-safe Base64 without padding (RFC 4648 section 5). */
export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The S256 challenge of a verifier: base64url(SHA-256(ASCII verifier)). */
export async function challengeOf(codeVerifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(codeVerifier));
  return base64Url(new Uint8Array(digest));
}

/** A fresh verifier of 32 random bytes (43 characters) and its challenge. */
export async function createPkcePair(): Promise<PkcePair> {
  const codeVerifier = base64Url(randomBytes(32));
  return { codeVerifier, codeChallenge: await challengeOf(codeVerifier) };
}
