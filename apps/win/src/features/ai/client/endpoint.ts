import { err, ok, type Result } from '../../../lib/result';

/** Where a model server the user runs answers by default. */
export const DEFAULT_ENDPOINT = 'http://localhost:11434';

/** Ports tried, in order, when looking for a server the program does not manage. */
export const PROBE_PORTS: readonly number[] = [11434, 11435];

const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

/**
 * Parses an endpoint and refuses every host but this machine's loopback names. Message text goes to the
 * model server, so this check sits in the one request helper that every operation uses.
 */
export function checkEndpoint(endpoint: string): Result<URL> {
  let url: URL;
  try {
    url = new URL(endpoint);
  } catch {
    return err('LOCALHOST_ONLY', 'Invalid URL format');
  }
  if (!LOOPBACK_HOSTS.has(url.hostname)) {
    return err('LOCALHOST_ONLY', `Endpoint must be localhost. Received: ${url.hostname}`);
  }
  return ok(url);
}

/** A port as the native side reports it: an integer in range, anything else is no port. */
export function parsePort(value: unknown): number | null {
  return typeof value === 'number' && Number.isInteger(value) && value > 0 && value <= 65_535 ? value : null;
}

/**
 * The endpoint of a server on a known port. The managed server listens on IPv4 loopback only, so the address
 * is 127.0.0.1: "localhost" may resolve to ::1 first and miss it.
 */
export const endpointForPort = (port: number): string => `http://127.0.0.1:${port}`;

/** The same endpoint with another port (detection asks the default address on each probe port). */
export function withPort(endpoint: string, port: number): string {
  const url = new URL(endpoint);
  url.port = String(port);
  return url.origin;
}
