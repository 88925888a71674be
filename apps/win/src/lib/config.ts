import { readAddresses, type AddressSettings } from './addresses';

/** Page settings fixed at build time (Vite `VITE_*` variables); the shipped build sets none of them. */
export type BuildEnv = Partial<Record<string, string | boolean | undefined>>;

export type PageConfig = AddressSettings & {
  siteUrl: string;
  clientIds: { gmail: string; outlook: string; yahoo: string };
  oauthRedirectUri: string;
  ssoClientId: string;
  ssoRedirectUri: string;
  corporateServerUrl: string;
};

const DEFAULT_SITE_URL = 'https://dorv.io';
const DEFAULT_CORPORATE_SERVER_URL = 'http://localhost:3002';

/** Refuses a plain-http address unless it points at this machine; text that is no URL passes unchanged. */
export function requireHttps(name: string, url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  if (parsed.protocol === 'http:' && parsed.hostname !== 'localhost' && parsed.hostname !== '127.0.0.1') {
    throw new Error(`${name} must use HTTPS in production: ${url}`);
  }
  return url;
}

const text = (env: BuildEnv, key: string): string => {
  const v = env[key];
  return typeof v === 'string' ? v : '';
};

export function loadConfig(env: BuildEnv, origin: string): PageConfig {
  const addresses = readAddresses(env);
  return {
    ...addresses,
    serverUrl: requireHttps('SERVER_URL', addresses.serverUrl),
    siteUrl: text(env, 'VITE_SITE_URL') || DEFAULT_SITE_URL,
    clientIds: {
      gmail: text(env, 'VITE_GMAIL_CLIENT_ID'),
      outlook: text(env, 'VITE_OUTLOOK_CLIENT_ID'),
      yahoo: text(env, 'VITE_YAHOO_CLIENT_ID'),
    },
    oauthRedirectUri: requireHttps('OAUTH_REDIRECT_URI', text(env, 'VITE_OAUTH_REDIRECT_URI') || `${origin}/auth/callback`),
    ssoClientId: text(env, 'VITE_SSO_CLIENT_ID'),
    ssoRedirectUri: requireHttps('SSO_REDIRECT_URI', text(env, 'VITE_SSO_REDIRECT_URI') || `${origin}/auth/sso/callback`),
    corporateServerUrl: text(env, 'VITE_CORPORATE_SERVER_URL') || DEFAULT_CORPORATE_SERVER_URL,
  };
}

const pageOrigin = typeof location === 'undefined' ? '' : location.origin;

export const config: PageConfig = loadConfig(import.meta.env as BuildEnv, pageOrigin);
