import { isDesktopShell } from '../../../lib/bridge';
import { promptInstall, useInstallPrompt } from '../../../lib/install-prompt';
import { SettingsSection } from '../../../components/settings-section';

/**
 * "Install App": only in a browser that offers to install the page. The desktop program is installed as a
 * program (its desktop entry), so the section never shows there.
 */
export function InstallAppSection() {
  const offer = useInstallPrompt((s) => s.offer);
  if (isDesktopShell() || offer === null) return null;
  return (
    <SettingsSection title="Install App">
      <p className="m-0">Install Dorv as a standalone app for quick access and an immersive experience.</p>
      <div>
        <button type="button" onClick={() => void promptInstall()}>
          Install Dorv
        </button>
      </div>
    </SettingsSection>
  );
}
