import type { Provider } from './providers';

/** The page's token record of one connected account, keyed "{provider}:{email}". */
export type ConnectedAccount = {
  provider: Provider;
  email: string;
  accessToken: string;
  refreshToken: string;
  /** Unix milliseconds; 0 forces a refresh. */
  expiresAt: number;
  displayName?: string;
};

export const accountKey = (a: Pick<ConnectedAccount, 'provider' | 'email'>): string => `${a.provider}:${a.email}`;

/** Seconds counted when a server leaves `expires_in` out or sends a value that is not a positive number. */
export const DEFAULT_EXPIRES_IN_S = 3_600;

export function expiresAtFrom(expiresIn: unknown, now: number): number {
  const seconds = typeof expiresIn === 'number' && Number.isFinite(expiresIn) && expiresIn > 0 ? expiresIn : DEFAULT_EXPIRES_IN_S;
  return now + seconds * 1_000;
}
