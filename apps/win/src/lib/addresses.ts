/**
 * The outside addresses the page talks to, as build settings (Vite `VITE_*` variables at `vite build`).
 * Each defaults to the real https address; a test build points them at fakes on 127.0.0.1. The build's
 * security policy (index.html, see vite.config.ts) is made from the same list, so a page pointed at other
 * servers may reach exactly those.
 */
export type AddressSettings = {
  /** The product's API server. */
  serverUrl: string;
  gmailApiBase: string;
  graphApiBase: string;
  peopleApiBase: string;
  /** Authorisation endpoints, full addresses. */
  googleAuthUrl: string;
  microsoftAuthUrl: string;
  yahooAuthUrl: string;
};

export const ADDRESS_SETTINGS: Record<keyof AddressSettings, { env: string; fallback: string }> = {
  serverUrl: { env: 'VITE_SERVER_URL', fallback: 'https://api.dorv.io' },
  gmailApiBase: { env: 'VITE_GMAIL_API_BASE', fallback: 'https://gmail.googleapis.com' },
  graphApiBase: { env: 'VITE_GRAPH_API_BASE', fallback: 'https://graph.microsoft.com' },
  peopleApiBase: { env: 'VITE_PEOPLE_API_BASE', fallback: 'https://people.googleapis.com' },
  googleAuthUrl: { env: 'VITE_GOOGLE_AUTH_URL', fallback: 'https://accounts.google.com/o/oauth2/v2/auth' },
  microsoftAuthUrl: { env: 'VITE_MICROSOFT_AUTH_URL', fallback: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize' },
  yahooAuthUrl: { env: 'VITE_YAHOO_AUTH_URL', fallback: 'https://api.login.yahoo.com/oauth2/request_auth' },
};

/** Hosts the page reaches whatever the settings: Google's token and API hosts used by provider libraries. */
const FIXED_CONNECT_SOURCES = ['https://oauth2.googleapis.com', 'https://www.googleapis.com'];

export function readAddresses(env: Partial<Record<string, unknown>>): AddressSettings {
  const out = {} as AddressSettings;
  for (const [key, { env: name, fallback }] of Object.entries(ADDRESS_SETTINGS)) {
    const value = env[name];
    out[key as keyof AddressSettings] = (typeof value === 'string' && value !== '' ? value : fallback).replace(/\/+$/, '');
  }
  return out;
}

const originOf = (url: string): string | null => {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.origin : null;
  } catch {
    return null;
  }
};

/** The security policy's connect-src sources beyond 'self' and the loopback wildcards, without repeats. */
export function connectSources(addresses: AddressSettings): string[] {
  const list = [...Object.values(addresses).map(originOf), ...FIXED_CONNECT_SOURCES].filter((o): o is string => o !== null);
  return [...new Set(list)];
}
