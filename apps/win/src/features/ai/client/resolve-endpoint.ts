import { native } from '../../../lib/native-commands';
import { DEFAULT_ENDPOINT, PROBE_PORTS, endpointForPort, parsePort } from './endpoint';
import { detectLocalServer } from './local-client';

export type EndpointSources = {
  /** The managed server's port from the native side; null when it holds no server (or in a browser). */
  managedPort(): Promise<unknown>;
  /** The default address and the ports detection tries on it. */
  defaultEndpoint: string;
  probePorts: readonly number[];
};

export const nativeEndpointSources: EndpointSources = {
  managedPort: () => native.getManagedOllamaPort(),
  defaultEndpoint: DEFAULT_ENDPOINT,
  probePorts: PROBE_PORTS,
};

/** The managed server's port, or null when the native side reports none or fails. */
export async function managedPortOf(sources: EndpointSources): Promise<number | null> {
  try {
    return parsePort(await sources.managedPort());
  } catch {
    return null;
  }
}

/**
 * The one endpoint every AI request uses: the managed server's actual port when the program holds one, else a
 * server detected on the probe ports, else the default address. Status checks, pulls, generation and chat all
 * go through it, so the badge's "connected" and the tasks never talk to different servers.
 */
export async function resolveEndpoint(sources: EndpointSources = nativeEndpointSources): Promise<{ endpoint: string; managedPort: number | null }> {
  const managedPort = await managedPortOf(sources);
  return { endpoint: await endpointFor(managedPort, sources), managedPort };
}

/** The endpoint for a known managed port, else the detected or default one (used when the port is remembered). */
export async function endpointFor(managedPort: number | null, sources: EndpointSources = nativeEndpointSources): Promise<string> {
  if (managedPort !== null) return endpointForPort(managedPort);
  return (await detectLocalServer(sources.defaultEndpoint, sources.probePorts)) ?? sources.defaultEndpoint;
}
