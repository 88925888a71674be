import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { fakeBridge } from '../../../testing/fake-bridge';
import { AboutPage } from '../components/about-page';
import { SecurityDashboard } from '../components/security-dashboard';
import { levelSteps, protectionLevel } from '../model/level';
import { config } from '../../../lib/config';

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });
const inRouter = (ui: React.ReactNode) => render(<MemoryRouter>{ui}</MemoryRouter>);

describe('protection level', () => {
  it.each([
    [0, 'Standard', 'No threshold', [false, false, false], -1],
    [1, 'Standard', 'No threshold', [true, false, false], 0],
    [2, 'Secured', '2-of-2 threshold', [true, true, false], 1],
    [3, 'Protected', '2-of-3 threshold', [true, true, true], 2],
    [5, 'Protected', '2-of-3 threshold', [true, true, true], 2],
  ])('%i addresses', (n, name, threshold, filled, current) => {
    expect(protectionLevel(n)).toMatchObject({ name, threshold });
    expect(levelSteps(n).map((s) => s.filled)).toEqual(filled);
    expect(levelSteps(n).findIndex((s) => s.current)).toBe(current);
  });
});

describe('security pages', () => {
  beforeEach(() => useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com' }));

  it('the dashboard offers a third address only at two', () => {
    const view = inRouter(<SecurityDashboard />);
    expect(screen.getByText('2 addresses connected · 2-of-2 threshold')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Add third address' })).toHaveAttribute('href', '/app/settings');
    view.unmount();
    useAccountsStore.setState({ connectedAccounts: [] });
    inRouter(<SecurityDashboard />);
    expect(screen.getByText('No accounts connected. Add an email address to get started.')).toBeInTheDocument();
    expect(screen.queryByRole('link', { name: 'Add third address' })).toBeNull();
  });

  it('the about page shows the shell version and the update answer', async () => {
    fakeBridge.answer('get_app_version', '2.0.1').answer('check_for_update', { available: true, version: '2.1.0' });
    const user = userEvent.setup();
    inRouter(<AboutPage />);
    expect(await screen.findByText('Version 2.0.1')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(await screen.findByRole('status')).toHaveTextContent('Update available: v2.1.0');
  });

  it("the about page's Privacy and Terms open the site's pages in the system browser, not a dead end in the window", async () => {
    fakeBridge.answer('get_app_version', '2.0.1').answer('plugin:shell|open', null);
    const user = userEvent.setup();
    inRouter(<AboutPage />);
    await user.click(screen.getByRole('link', { name: 'Privacy' }));
    await user.click(screen.getByRole('link', { name: 'Terms' }));
    expect(fakeBridge.callsOf('plugin:shell|open')).toEqual([{ path: `${config.siteUrl}/privacy` }, { path: `${config.siteUrl}/terms` }]);
  });
});
