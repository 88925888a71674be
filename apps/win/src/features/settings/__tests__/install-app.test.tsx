import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { captureInstallPrompt, useInstallPrompt } from '../../../lib/install-prompt';
import { InstallAppSection } from '../components/install-app-section';

const shell = vi.hoisted(() => ({ desktop: false }));
vi.mock('../../../lib/bridge', async (actual) => ({ ...(await actual<typeof import('../../../lib/bridge')>()), isDesktopShell: () => shell.desktop }));

function offerInstall() {
  const offer = Object.assign(new Event('beforeinstallprompt', { cancelable: true }), {
    prompt: vi.fn(async () => undefined),
    userChoice: Promise.resolve({ outcome: 'accepted' as const }),
  });
  act(() => void window.dispatchEvent(offer));
  return offer;
}

afterEach(() => useInstallPrompt.setState({ offer: null }));

describe('Install App', () => {
  it('shows in a browser only while it offers installation, and the button shows the browser prompt once', async () => {
    shell.desktop = false;
    const stop = captureInstallPrompt();
    render(<InstallAppSection />);
    expect(screen.queryByRole('region', { name: 'Install App' })).not.toBeInTheDocument();
    const offer = offerInstall();
    expect(offer.defaultPrevented).toBe(true);
    expect(screen.getByRole('region', { name: 'Install App' })).toHaveTextContent('Install Dorv as a standalone app for quick access and an immersive experience.');
    await userEvent.setup().click(screen.getByRole('button', { name: 'Install Dorv' }));
    expect(offer.prompt).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Install App' })).not.toBeInTheDocument());
    stop();
  });

  it('never shows in the desktop program, which is installed as a program', () => {
    shell.desktop = true;
    const stop = captureInstallPrompt();
    render(<InstallAppSection />);
    offerInstall();
    expect(screen.queryByRole('region', { name: 'Install App' })).not.toBeInTheDocument();
    stop();
  });
});
