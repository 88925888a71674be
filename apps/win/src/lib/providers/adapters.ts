import { config } from '../config';
import { GmailClient } from './gmail-client';
import { GraphClient } from './graph-client';
import type { MailClient, MailProvider } from './types';
import { YahooProxyClient } from './yahoo-client';

export type ProviderBases = { gmail: string; graph: string; server: string };

/** The provider addresses of this build (Vite `VITE_GMAIL_API_BASE`, `VITE_GRAPH_API_BASE`; lib/addresses.ts), real ones by default. */
export const providerBases = (): ProviderBases => ({
  gmail: config.gmailApiBase,
  graph: config.graphApiBase,
  server: config.serverUrl,
});

export type Adapters = { get(provider: MailProvider): MailClient };

/** A cache of one client per provider, made on first use. */
export function createAdapters(bases: ProviderBases = providerBases()): Adapters {
  const made = new Map<MailProvider, MailClient>();
  return {
    get(provider) {
      let client = made.get(provider);
      if (!client) {
        client = provider === 'gmail' ? new GmailClient(bases.gmail) : provider === 'outlook' ? new GraphClient(bases.graph) : new YahooProxyClient(bases.server);
        made.set(provider, client);
      }
      return client;
    },
  };
}
