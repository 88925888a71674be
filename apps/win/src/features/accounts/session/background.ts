import { isDesktopShell } from '../../../lib/bridge';
import { pageTokenManager } from '../oauth/page-token-manager';
import { EXPIRY_MARGIN_MS, isExpiring } from '../oauth/token-api';
import { checkSsoSession } from '../sso/sso';
import { useAccountsStore } from '../stores/accounts-store';

/**
 * Browser setting: once per page, after the restore, refresh the primary account when its access token
 * expires within 5 minutes (an expiry of 0 counts as expired). It goes through the page's token manager, so
 * it shares a refresh already under way instead of spending a rotating refresh token twice. (In the desktop
 * setting the manager refreshes through the native side by itself.) Failures are ignored.
 */
export function checkPrimaryAccountOnce(): () => void {
  if (isDesktopShell()) return () => undefined;
  let done = false;
  const run = () => {
    const s = useAccountsStore.getState();
    if (done || !s.sessionRestored) return;
    done = true;
    const primary = s.getPrimaryAccount();
    const manager = pageTokenManager();
    if (!primary || !manager || !isExpiring(primary, EXPIRY_MARGIN_MS)) return;
    void manager.ensureFresh(primary.provider, primary.email);
  };
  run();
  const unsubscribe = useAccountsStore.subscribe(run);
  return () => {
    done = true;
    unsubscribe();
  };
}

/** The accounts' background tasks, started at the page's first idle moment. */
export function startAccountsBackground(): () => void {
  const stops = [checkPrimaryAccountOnce()];
  void checkSsoSession().catch(() => undefined);
  return () => stops.forEach((stop) => stop());
}
