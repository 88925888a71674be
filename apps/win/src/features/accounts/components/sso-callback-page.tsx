import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router';
import { productApiRequest } from '../../../lib/api/product-api';
import { isInAppPath } from '../../../lib/bridge';
import { config } from '../../../lib/config';
import { parseSsoUser } from '../sso/sso';
import { useSsoStore } from '../stores/accounts-store';
import { PENDING_SSO_KEY, readPending, removePending } from '../stores/pending-flow-storage';
import { CallbackCard } from './callback-card';

function readPendingSso(): { state: string; returnUrl: unknown } | null {
  try {
    const v = JSON.parse(readPending(PENDING_SSO_KEY) ?? 'null') as { state?: unknown; returnUrl?: unknown } | null;
    return v && typeof v.state === 'string' ? { state: v.state, returnUrl: v.returnUrl } : null;
  } catch {
    return null;
  }
}

type Outcome = { ok: true; returnUrl: string } | { ok: false; message: string };

/** Completes a single-sign-on flow from the query of `/auth/sso/callback`. */
export async function completeSso(params: URLSearchParams): Promise<Outcome> {
  const error = params.get('error');
  if (error !== null) return { ok: false, message: `Google login failed: ${error}` };
  const code = params.get('code');
  if (!code) return { ok: false, message: 'Missing authorization code' };
  const pending = readPendingSso();
  if (!pending) return { ok: false, message: 'No pending SSO flow found. Please try logging in again.' };
  removePending(PENDING_SSO_KEY);
  if (pending.state !== params.get('state')) return { ok: false, message: 'State mismatch — possible CSRF attack. Please try again.' };
  const answer = await productApiRequest('ssoGoogleCallback', { body: { code, redirect_uri: config.ssoRedirectUri }, credentials: 'include' });
  if (!answer.ok) return { ok: false, message: 'SSO login failed' };
  const body = answer.value.body as Record<string, unknown> | null;
  if (answer.value.status < 200 || answer.value.status >= 300) {
    const message = (body?.error as Record<string, unknown> | undefined)?.message;
    return { ok: false, message: typeof message === 'string' ? message : 'SSO login failed' };
  }
  const user = parseSsoUser(body?.user);
  if (!user) return { ok: false, message: 'SSO login failed' };
  useSsoStore.getState().setSession(user, typeof body?.expiresAt === 'number' ? body.expiresAt : 0);
  // Only a path of this site: a stored "//host" or an address never leaves the page.
  return { ok: true, returnUrl: isInAppPath(pending.returnUrl) ? pending.returnUrl : '/app' };
}

/** `/auth/sso/callback`: the web site's single sign-on comes back here. */
export default function SsoCallbackPage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const [error, setError] = useState<string | null>(null);
  const ran = useRef(false);

  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    completeSso(params).then(
      (outcome) => (outcome.ok ? void navigate(outcome.returnUrl, { replace: true }) : setError(outcome.message)),
      () => setError('SSO login failed'),
    );
  }, [params, navigate]);

  return (
    <CallbackCard
      busyLabel="Signing in"
      busyText="Signing you in..."
      failure={
        error === null ? null : (
          <div className="flex flex-col items-center gap-3">
            <h1 className="m-0 text-xl font-semibold">Sign In Failed</h1>
            <p role="alert" className="m-0 text-red-700 dark:text-red-300">
              {error}
            </p>
            <Link to="/">Back to Home</Link>
          </div>
        )
      }
    />
  );
}
