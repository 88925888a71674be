/** The sign-in area's user-visible texts. */
export const TEXTS = {
  connectFailed: 'Failed to connect account. Please try again.',
  loginTimedOut: 'Login timed out. Please try again.',
  yahooSoon: 'Yahoo Mail is coming soon.',
  offline: 'No internet connection. Check your network and try again.',
  cancelled: (brand: string) => `${brand} sign-in was cancelled. Try again.`,
  signInTimedOut: 'Sign-in timed out. Please try again.',
  signInFailed: 'Could not complete sign-in. Please try again.',
  oauthError: (error: string) => `OAuth error: ${error}`,
  missingCodeOrState: 'Missing authorization code or state parameter',
  unexpected: 'An unexpected error occurred during authentication.',
  connecting: 'Connecting account...',
  goToSettings: 'Go to Settings',
  sessionExpired: (email: string) => `Session expired for ${email}. Please reconnect.`,
  refreshFailed: (email: string) => `Token refresh failed for ${email}. Retrying automatically.`,
  reconnect: 'Reconnect',
  connectedToast: (provider: string) => `${provider} account connected successfully.`,
  clientIdMissing: (provider: string, setting: string) =>
    `OAuth client ID not configured for ${provider}. Set ${setting} when building the page.`,
  pkceStoreFailed: 'Failed to store PKCE verifier on server',
} as const;

/** Security-log details of the sign-in failures. */
export const LOG = {
  noPending: 'No pending OAuth flow found',
  stateMismatch: 'OAuth state mismatch — possible CSRF',
  pkceExpired: 'PKCE verifier expired — user took too long on consent screen.',
  pkceNotFound: 'PKCE verifier not found on server.',
  exchangeFailed: (message: string) => `Token exchange failed: ${message}`,
} as const;
