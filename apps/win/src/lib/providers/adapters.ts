import { config } from '../config';
import { GmailClient } from './gmail-client';
import { GraphClient } from './graph-client';
import type { MailClient, MailProvider } from './types';
import { YahooProxyClient } from './yahoo-client';

export type ProviderBases = { gmail: string; graph: string; server: string };

const env = import.meta.env as Record<string, string | undefined>;

/** The provider addresses of this build (Vite `VITE_GMAIL_API_BASE`, `VITE_GRAPH_API_BASE`), real ones by default. */
export const providerBases = (): ProviderBases => ({
  gmail: env.VITE_GMAIL_API_BASE || 'https://gmail.googleapis.com',
  graph: env.VITE_GRAPH_API_BASE || 'https://graph.microsoft.com',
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
