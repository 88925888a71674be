import type { ReactNode } from 'react';
import { Navigate, useLocation } from 'react-router';
import { Spinner } from '../components/not-available';
import { config } from '../lib/config';
import { SSO_RETURN_URL_KEY, useAccountsStore, useSsoStore, writePending } from '../features/accounts';

/** Lets through only a restored session with at least one account (and, where asked, an administrator). */
export function AccountGuard({ requireAdmin = false, children }: { requireAdmin?: boolean; children: ReactNode }) {
  const location = useLocation();
  const sso = useSsoStore();
  const isRestored = useAccountsStore((s) => s.sessionRestored);
  const accountCount = useAccountsStore((s) => s.connectedAccounts.length);

  if (config.ssoClientId !== '') {
    if (sso.isLoading) return <Spinner />;
    if (!sso.user) {
      writePending(SSO_RETURN_URL_KEY, location.pathname + location.search);
      return <Navigate to="/demo" replace />;
    }
    if (requireAdmin && !sso.user.isAdmin) return <Navigate to="/app" replace />;
  } else if (requireAdmin) {
    return <Navigate to="/app" replace />;
  }
  if (!isRestored) return <Spinner />;
  if (accountCount === 0) return <Navigate to="/demo" replace />;
  return <>{children}</>;
}
