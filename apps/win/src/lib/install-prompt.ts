import { create } from 'zustand';

/** The browser's offer to install the page as an app (Chromium's `beforeinstallprompt` event). */
export type InstallPromptEvent = Event & { prompt(): Promise<void>; userChoice: Promise<{ outcome: 'accepted' | 'dismissed' }> };

/** The offer while the browser makes one; none in the desktop program, which is installed as a program. */
export const useInstallPrompt = create<{ offer: InstallPromptEvent | null }>()(() => ({ offer: null }));

/**
 * Keeps the browser's install offer for the settings page: the browser makes it once, early, whatever page is
 * open, so it is caught from the start. An installed app withdraws it.
 */
export function captureInstallPrompt(target: Window = window): () => void {
  const onOffer = (e: Event) => {
    e.preventDefault();
    useInstallPrompt.setState({ offer: e as InstallPromptEvent });
  };
  const onInstalled = () => useInstallPrompt.setState({ offer: null });
  target.addEventListener('beforeinstallprompt', onOffer);
  target.addEventListener('appinstalled', onInstalled);
  return () => {
    target.removeEventListener('beforeinstallprompt', onOffer);
    target.removeEventListener('appinstalled', onInstalled);
  };
}

/** Shows the browser's install prompt; an offer can be used once, so it is gone afterwards whatever the answer. */
export async function promptInstall(): Promise<'accepted' | 'dismissed' | 'unavailable'> {
  const { offer } = useInstallPrompt.getState();
  if (!offer) return 'unavailable';
  useInstallPrompt.setState({ offer: null });
  try {
    await offer.prompt();
    return (await offer.userChoice).outcome;
  } catch {
    return 'dismissed';
  }
}
