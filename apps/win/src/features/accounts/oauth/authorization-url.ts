import type { PkcePair } from './pkce';
import type { Provider, ProviderOAuthSettings } from './providers';

export type AuthorizationRequest = ProviderOAuthSettings & { provider: Provider; clientId: string; redirectUri: string };

/** The address that opens the provider's consent page, parameters in the order the providers document. */
export function buildAuthorizationUrl(request: AuthorizationRequest, pkce: Pick<PkcePair, 'codeChallenge'>, state: string): string {
  const params = new URLSearchParams();
  params.append('client_id', request.clientId);
  params.append('redirect_uri', request.redirectUri);
  params.append('response_type', 'code');
  params.append('scope', request.scopes.join(' '));
  params.append('state', state);
  params.append('code_challenge', pkce.codeChallenge);
  params.append('code_challenge_method', 'S256');
  if (request.provider === 'gmail') {
    params.append('access_type', 'offline');
    params.append('prompt', 'consent');
    params.append('include_granted_scopes', 'true');
  } else if (request.provider === 'outlook') {
    params.append('prompt', 'consent');
  }
  return `${request.authorizationEndpoint}?${params.toString()}`;
}
