// What other code may import from the accounts feature. Everything else in this folder is private to it.
export { sendAnalyticsEvent, useAccountsStore, useSsoStore, type AccountsStore, type SsoUser } from './stores/accounts-store';
export { SSO_RETURN_URL_KEY, writePending } from './stores/pending-flow-storage';
export { accountKey, type ConnectedAccount } from './oauth/connected-account';
export { isProvider, providerBrand, type Provider } from './oauth/providers';
export { connectDesktopAccount } from './oauth/desktop-flow';
export { startOAuthFlow, handleCallback } from './oauth/browser-flow';
export { pageTokenManager } from './oauth/page-token-manager';
export type { TokenManager } from './oauth/token-manager';
export { handleTokenRevoked } from './session/token-revoked';
export { startAccounts } from './session/start-accounts';
export { startAccountsBackground } from './session/background';
export { useSso, startSsoLogin, ssoLogout } from './sso/sso';
