import { config } from '../../../lib/config';

export type Provider = 'gmail' | 'outlook' | 'yahoo';
export const PROVIDERS: readonly Provider[] = ['gmail', 'outlook', 'yahoo'];
export const isProvider = (v: unknown): v is Provider => typeof v === 'string' && (PROVIDERS as readonly string[]).includes(v);

export type ProviderOAuthSettings = {
  authorizationEndpoint: string;
  /** Listed for completeness: codes are exchanged and tokens refreshed through the product's API server. */
  tokenEndpoint: string;
  scopes: readonly string[];
};

const GOOGLE_SCOPE = 'https://www.googleapis.com/auth/';
const GRAPH_SCOPE = 'https://graph.microsoft.com/';

/** The page's table of OAuth providers; the authorisation endpoints are build settings. */
export const providerOAuthConfig: Record<Provider, ProviderOAuthSettings> = {
  gmail: {
    authorizationEndpoint: config.googleAuthUrl,
    tokenEndpoint: 'https://oauth2.googleapis.com/token',
    scopes: [
      'openid',
      'profile',
      'email',
      `${GOOGLE_SCOPE}gmail.readonly`,
      `${GOOGLE_SCOPE}gmail.send`,
      `${GOOGLE_SCOPE}gmail.labels`,
      `${GOOGLE_SCOPE}contacts.readonly`,
      `${GOOGLE_SCOPE}contacts.other.readonly`,
    ],
  },
  outlook: {
    authorizationEndpoint: config.microsoftAuthUrl,
    tokenEndpoint: 'https://login.microsoftonline.com/common/oauth2/v2.0/token',
    scopes: ['openid', 'offline_access', `${GRAPH_SCOPE}Mail.Read`, `${GRAPH_SCOPE}Mail.Send`, `${GRAPH_SCOPE}Contacts.Read`],
  },
  yahoo: {
    authorizationEndpoint: config.yahooAuthUrl,
    tokenEndpoint: 'https://api.login.yahoo.com/oauth2/get_token',
    scopes: ['openid', 'email', 'profile', 'mail-w'],
  },
};

/** The name a person knows the provider by: "Google", "Microsoft", "Yahoo". */
export const providerBrand = (p: Provider): string => (p === 'gmail' ? 'Google' : p === 'outlook' ? 'Microsoft' : 'Yahoo');
