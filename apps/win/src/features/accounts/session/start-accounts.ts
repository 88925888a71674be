import { isDesktopShell } from '../../../lib/bridge';
import { connectDesktopAccount } from '../oauth/desktop-flow';
import { startOAuthFlow } from '../oauth/browser-flow';
import { startPageTokenManager } from '../oauth/page-token-manager';
import { listenForDeepLinks } from './deep-link';
import { restoreSession } from './session-restore';
import { startSessionPersistence } from './session-persistence';

let started = false;

/**
 * Starts the accounts of the page once: the session restore, then the page's token manager; the deep-link
 * listener; and in the browser setting the session persistence. Returns what stops the listeners (the
 * restore and the token manager live as long as the page).
 */
export function startAccounts(): () => void {
  const stops: Array<() => void> = [listenForDeepLinks()];
  if (!isDesktopShell()) stops.push(startSessionPersistence());
  if (!started) {
    started = true;
    const reconnect = isDesktopShell()
      ? (r: { provider: Parameters<typeof connectDesktopAccount>[0] }) => void connectDesktopAccount(r.provider)
      : (r: { provider: Parameters<typeof startOAuthFlow>[0] }) => void startOAuthFlow(r.provider);
    void restoreSession().then(() => startPageTokenManager(reconnect));
  }
  return () => stops.forEach((stop) => stop());
}
