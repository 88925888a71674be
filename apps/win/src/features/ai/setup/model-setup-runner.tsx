import { useEffect } from 'react';
import { isDesktopShell, listenNative } from '../../../lib/bridge';
import { STATUS_REFRESH_MS } from './setup-state';
import { applyDownloadProgress, publishSetupState, refreshStatus, releaseSetup, runAutomaticSetup } from './setup-store';

/**
 * Mounted once by the application frame: runs the automatic model set-up, follows the runtime download's
 * progress, checks the local server every 30 s and publishes the set-up state. Renders nothing.
 */
export function ModelSetupRunner() {
  useEffect(() => {
    let live = true;
    let stopListening: (() => void) | undefined;
    const stopPublishing = publishSetupState();
    if (isDesktopShell()) {
      void listenNative('ollama:download-progress', applyDownloadProgress).then(
        (stop) => (live ? (stopListening = stop) : stop()),
        () => console.warn('[AI] download progress is not available'),
      );
    }
    void refreshStatus();
    void runAutomaticSetup();
    const timer = setInterval(() => void refreshStatus(), STATUS_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
      stopListening?.();
      stopPublishing();
      releaseSetup();
    };
  }, []);
  return null;
}
