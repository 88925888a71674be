import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { handleCallback } from '../oauth/browser-flow';
import { OAUTH_RETURN_URL_KEY, SSO_RETURN_URL_KEY, readPending, removePending } from '../stores/pending-flow-storage';
import { TEXTS } from '../texts';
import { CallbackCard } from './callback-card';

/** Where a completed sign-in goes: `/app`, or a stored same-origin path below `/admin` or `/app`. */
export function returnTarget(): string {
  let target = '/app';
  const sso = readPending(SSO_RETURN_URL_KEY);
  if (sso !== null && isReturnPath(sso, ['/admin', '/app'])) target = sso;
  removePending(SSO_RETURN_URL_KEY);
  const back = readPending(OAUTH_RETURN_URL_KEY);
  if (target === '/app' && back !== null && isReturnPath(back, ['/app'])) target = back;
  removePending(OAUTH_RETURN_URL_KEY);
  return target;
}

/** A path of this origin below one of `roots` ("/app", "/app/x", "/app?x"); never "//host" or "/application". */
function isReturnPath(path: string, roots: string[]): boolean {
  if (!path.startsWith('/') || path.startsWith('//') || path.includes('\\')) return false;
  return roots.some((r) => path === r || path.startsWith(`${r}/`) || path.startsWith(`${r}?`));
}

/** `/auth/callback`: the provider's redirect back to the page in the browser setting. */
export default function AuthCallbackPage() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const [error, setError] = useState<string | null>(null);
  const ran = useRef(false);

  useEffect(() => {
    if (ran.current) return; // a code is single-use: strict mode's second effect must not spend it again
    ran.current = true;
    const code = params.get('code');
    const state = params.get('state');
    const oauthError = params.get('error');
    if (oauthError !== null) return setError(TEXTS.oauthError(oauthError));
    if (!code || !state) return setError(TEXTS.missingCodeOrState);
    handleCallback(code, state).then(
      (outcome) => (outcome === true ? void navigate(returnTarget(), { replace: true }) : setError(outcome)),
      () => setError(TEXTS.unexpected),
    );
  }, [params, navigate]);

  return (
    <CallbackCard
      busyLabel="Connecting account"
      busyText={TEXTS.connecting}
      failure={
        error === null ? null : (
          <div className="flex flex-col items-center gap-4">
            <p role="alert" className="m-0 text-red-700 dark:text-red-300">
              {error}
            </p>
            <button type="button" onClick={() => void navigate('/app/settings', { replace: true })}>
              {TEXTS.goToSettings}
            </button>
          </div>
        )
      }
    />
  );
}
