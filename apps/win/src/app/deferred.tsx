import { lazy, Suspense } from 'react';

// Parts of the root that show nothing at first (the recovery prompt opens only when asked for, the
// background tasks start once the page is idle): loaded after the first render, with their libraries.
const loadRecoveryPrompt = () => import('../features/sync').then((m) => ({ default: m.RecoveryPrompt }));
const loadBackground = () => import('./background').then((m) => ({ default: m.Background }));
const LazyRecoveryPrompt = lazy(loadRecoveryPrompt);
const LazyBackground = lazy(loadBackground);

/** The application frame (layout and inbox), loaded on first use or by `preloadAfterFirstRender`. */
export const loadAppFrame = () => import('./app-frame');

/** Starts loading what the first render left out, so it is ready when the account start-up ends. */
export function preloadAfterFirstRender(): void {
  void loadAppFrame();
  void loadRecoveryPrompt();
  void loadBackground();
}

export function RecoveryPrompt() {
  return (
    <Suspense fallback={null}>
      <LazyRecoveryPrompt />
    </Suspense>
  );
}

export function Background() {
  return (
    <Suspense fallback={null}>
      <LazyBackground />
    </Suspense>
  );
}
