import { useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { SiteLink } from '../../../components/site-link';
import { isDesktopShell } from '../../../lib/bridge';
import { startOAuthFlow } from '../oauth/browser-flow';
import { connectDesktopAccount } from '../oauth/desktop-flow';
import { PROVIDERS, providerBrand, type Provider } from '../oauth/providers';
import { BrandPanel } from './brand-panel';
import { ProviderMark } from './provider-mark';

const SUBTITLE: Record<Provider, string> = { gmail: 'Gmail accounts', outlook: 'Outlook & Hotmail', yahoo: 'Yahoo Mail' };

function Connecting({ provider, onCancel }: { provider: Provider; onCancel(): void }) {
  const brand = providerBrand(provider);
  return (
    <div className="flex flex-col items-center gap-4 py-6 text-center" aria-live="polite">
      <span className="size-10 animate-spin rounded-full border-4 border-line border-t-accent" aria-hidden="true" />
      <h2 className="m-0 text-xl font-semibold">Connecting to {brand}...</h2>
      <p className="m-0 text-muted">A sign-in window will open.</p>
      <p className="m-0 text-sm text-muted">Authorize Dorv to read and send email.</p>
      <span className="rounded-full bg-shell px-3 py-1 text-xs text-muted">OAuth · your password stays with {brand}</span>
      <button type="button" onClick={onCancel} className="mt-2 px-5">
        Cancel
      </button>
    </div>
  );
}

/** The sign-in page (`/demo`): connect a first mail account. */
export default function SignInPage() {
  const navigate = useNavigate();
  const [connecting, setConnecting] = useState<Provider | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Each click is one attempt; a cancelled attempt shows no error, but an account it still connects counts.
  const attempt = useRef(0);

  const connect = async (provider: Provider) => {
    if (connecting) return;
    setError(null);
    if (!isDesktopShell()) {
      setConnecting(provider);
      const started = await startOAuthFlow(provider);
      if (!started.ok) {
        setConnecting(null);
        setError(started.error.message);
      }
      return;
    }
    const mine = ++attempt.current;
    setConnecting(provider);
    const result = await connectDesktopAccount(provider);
    if (result.ok) {
      void navigate('/app', { replace: true });
      return;
    }
    if (attempt.current !== mine) return;
    setConnecting(null);
    setError(result.error.message);
  };

  const cancel = () => {
    attempt.current++;
    setConnecting(null);
    setError(null);
  };

  return (
    <main className="grid min-h-screen bg-shell md:grid-cols-[minmax(320px,5fr)_7fr]">
      <BrandPanel />
      <section className="flex items-center justify-center p-6">
        <div className="w-full max-w-md rounded-2xl border border-line bg-surface p-8 shadow-sm">
          {connecting && isDesktopShell() ? (
            <Connecting provider={connecting} onCancel={cancel} />
          ) : (
            <>
              <h1 className="m-0 text-2xl font-semibold">Get started</h1>
              <p className="mt-2 mb-6 text-muted">Connect an email provider to sign in or create your inbox.</p>
              <div className="flex flex-col gap-3">
                {PROVIDERS.map((p) => (
                  <button
                    key={p}
                    type="button"
                    aria-label={`Sign in with ${providerBrand(p)}`}
                    disabled={connecting !== null}
                    onClick={() => void connect(p)}
                    className="flex items-center gap-4 rounded-xl border border-line bg-surface px-4 py-3 text-left transition hover:border-accent hover:bg-shell disabled:cursor-wait disabled:opacity-60"
                  >
                    <ProviderMark provider={p} />
                    <span className="flex flex-col">
                      <span className="font-medium">Continue with {providerBrand(p)}</span>
                      <span className="text-sm text-muted">{SUBTITLE[p]}</span>
                    </span>
                  </button>
                ))}
              </div>
              {error && (
                <p role="alert" className="mt-4 rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950 dark:text-red-200">
                  {error}
                </p>
              )}
              <p className="mt-6 text-sm text-muted">
                Dorv uses OAuth: it never sees your password, and every message is encrypted on your device.
              </p>
              <p className="mt-2 text-xs text-muted">
                By continuing you agree to our <SiteLink path="/terms" className="underline underline-offset-2">Terms of Service</SiteLink> and{' '}
                <SiteLink path="/privacy" className="underline underline-offset-2">Privacy Policy</SiteLink>
              </p>
            </>
          )}
        </div>
      </section>
    </main>
  );
}
