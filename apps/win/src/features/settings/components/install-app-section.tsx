import { isDesktopShell } from '../../../lib/bridge';
import { promptInstall, useInstallPrompt } from '../../../lib/install-prompt';

/**
 * "Install App": only in a browser that offers to install the page. The desktop program is installed as a
 * program (its desktop entry), so the section never shows there.
 */
export function InstallAppSection() {
  const offer = useInstallPrompt((s) => s.offer);
  if (isDesktopShell() || offer === null) return null;
  return (
    <section aria-label="Install App" className="flex flex-col gap-2 rounded border border-line p-4">
      <h2 className="m-0 text-lg font-semibold">Install App</h2>
      <p className="m-0">Install Dorv as a standalone app for quick access and an immersive experience.</p>
      <div>
        <button type="button" onClick={() => void promptInstall()}>
          Install Dorv
        </button>
      </div>
    </section>
  );
}
