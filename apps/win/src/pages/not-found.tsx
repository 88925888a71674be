import { Link } from 'react-router';
import { isDesktopShell } from '../lib/bridge';

/**
 * Any address without a route: the whole window dark, with a way back. In the desktop window home is the
 * mailbox: its guard sends someone with no account to the sign-in page, but a signed-in user is not shown
 * "Get started" as if signed out.
 */
export default function NotFoundPage() {
  const home = isDesktopShell() ? '/app' : '/';
  return (
    <main className="not-found flex min-h-screen flex-col items-center justify-center gap-3 px-6 text-center text-white" style={{ background: '#080c15' }}>
      <p className="m-0 text-8xl font-bold" style={{ color: '#10B981' }}>
        404
      </p>
      <h1 className="m-0 text-2xl font-semibold">Page not found</h1>
      <p className="m-0 text-gray-300">The page you're looking for doesn't exist or has been moved.</p>
      <Link to={home} className="mt-2 rounded-full bg-emerald-500 px-5 py-2 text-sm font-medium text-[#080c15] no-underline hover:bg-emerald-400">
        Back to home
      </Link>
    </main>
  );
}
