import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { createBrowserRouter, Navigate, type RouteObject } from 'react-router';
import { Spinner } from '../components/not-available';
import { AccountGuard } from './guard';
import { loadAppFrame } from './deferred';
import { PageErrorBoundary } from './error-boundaries';
import { Root } from './root';

type PageModule = { default: ComponentType };

/** A page loaded on first use, behind the page error boundary, with "Loading..." while it loads. */
function page(load: () => Promise<PageModule>) {
  const Page: LazyExoticComponent<ComponentType> = lazy(load);
  return (
    <PageErrorBoundary>
      <Suspense fallback={<p className="loading">Loading...</p>}>
        <Page />
      </Suspense>
    </PageErrorBoundary>
  );
}

// The frame and the inbox come from one module, so that both are there together and the spinner stays
// until the inbox can be shown.
const AppLayout = lazy(() => loadAppFrame().then((m) => ({ default: m.AppLayout })));
const InboxPage = lazy(() => loadAppFrame().then((m) => ({ default: m.InboxPage })));

const APP_FOLDERS = ['starred', 'snoozed', 'sent', 'drafts', 'spam', 'archive'];

function appRoutes(desktop: boolean): RouteObject[] {
  if (!desktop) return [{ path: '/app/*', element: <Navigate to="/download" replace /> }];
  return [
    {
      path: '/app',
      element: (
        <AccountGuard>
          <Suspense fallback={<Spinner />}>
            <AppLayout />
          </Suspense>
        </AccountGuard>
      ),
      children: [
        { index: true, element: <PageErrorBoundary><InboxPage /></PageErrorBoundary> },
        ...APP_FOLDERS.map((folder) => ({ path: folder, element: page(() => import('../pages/folder')) })),
        { path: 'contacts', element: page(() => import('../pages/contacts')) },
        { path: 'settings', element: page(() => import('../pages/settings')) },
        { path: 'pending', element: page(() => import('../pages/pending')) },
        { path: 'thread/:threadId', element: page(() => import('../pages/thread')) },
        { path: 'search', element: page(() => import('../pages/search')) },
        { path: 'security', element: page(() => import('../pages/security')) },
        { path: 'deferred', element: page(() => import('../pages/deferred')) },
        { path: 'filters', element: page(() => import('../pages/filters')) },
        { path: 'about', element: page(() => import('../pages/about')) },
      ],
    },
  ];
}

/** One route table for both settings; they part ways at "/" and "/app". */
export function buildRoutes(desktop: boolean): RouteObject[] {
  return [
    {
      element: <Root />,
      children: [
        { path: '/', element: desktop ? <Navigate to="/signin" replace /> : page(() => import('../pages/landing')) },
        { path: '/privacy', element: page(() => import('../pages/legal')) },
        { path: '/terms', element: page(() => import('../pages/legal')) },
        ...appRoutes(desktop),
        {
          path: '/admin/*',
          element: <AccountGuard requireAdmin>{page(() => import('../pages/admin'))}</AccountGuard>,
        },
        { path: '/docs/*', element: page(() => import('../pages/docs')) },
        { path: '/download', element: page(() => import('../pages/download')) },
        { path: '/demo', element: page(() => import('../features/accounts/components/sign-in-page')) },
        { path: '/signin', element: <Navigate to="/demo" replace /> },
        { path: '/welcome', element: page(() => import('../features/accounts/components/welcome-page')) },
        { path: '/invite', element: page(() => import('../features/accounts/components/invite-page')) },
        { path: '/tutorial/security', element: page(() => import('../features/accounts/components/tutorial-page')) },
        { path: '/auth/callback', element: page(() => import('../features/accounts/components/auth-callback-page')) },
        { path: '/auth/sso/callback', element: page(() => import('../features/accounts/components/sso-callback-page')) },
        { path: '*', element: page(() => import('../pages/not-found')) },
      ],
    },
  ];
}

export const createRouter = (desktop: boolean) => createBrowserRouter(buildRoutes(desktop));
