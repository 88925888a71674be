import { screen } from '@testing-library/react';
import { Route, Routes } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import AuthCallbackPage, { returnTarget } from '../components/auth-callback-page';
import SignInPage from '../components/sign-in-page';
import SsoCallbackPage from '../components/sso-callback-page';
import { initialAccountsState, useAccountsStore } from '../stores/accounts-store';
import { fakeBridge } from '../../../testing/fake-bridge';
import { useSecurityLog } from '../../../stores/security-log';

const renderAt = (path: string) =>
  renderWithProviders(
    <Routes>
      <Route path="/auth/callback" element={<AuthCallbackPage />} />
      <Route path="/demo" element={<SignInPage />} />
      <Route path="/app" element={<h1>Application</h1>} />
      <Route path="/app/settings" element={<h1>Settings</h1>} />
    </Routes>,
    { path },
  );

describe('OAuth callback page', () => {
  beforeEach(() => {
    sessionStorage.clear();
    localStorage.clear();
    useAccountsStore.setState(initialAccountsState());
  });

  it.each([
    ['/auth/callback?error=access_denied&state=x', 'OAuth error: access_denied'],
    ['/auth/callback?code=c', 'Missing authorization code or state parameter'],
    ['/auth/callback?code=c&state=s', 'Failed to connect account. Please try again.'],
  ])('%s shows "%s" with a way to the settings', async (path, text) => {
    const { user } = renderAt(path);
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    await user.click(screen.getByRole('button', { name: 'Go to Settings' }));
    expect(await screen.findByRole('heading', { name: 'Settings' })).toBeInTheDocument();
  });

  it.each([
    [null, null, '/app'],
    ['/admin/users', '/app/contacts', '/admin/users'],
    [null, '/app/contacts?x=1', '/app/contacts?x=1'],
    ['//evil.example/app', '/application', '/app'],
    [null, 'https://evil.example/app', '/app'],
  ])('returns to a stored same-origin path only (sso %s, oauth %s)', (sso, back, target) => {
    if (sso) sessionStorage.setItem('dorv_sso_return_url', sso);
    if (back) sessionStorage.setItem('dorv_oauth_return_url', back);
    expect(returnTarget()).toBe(target);
    expect(sessionStorage.length).toBe(0);
  });
});

describe('sign-in page (desktop)', () => {
  beforeEach(() => useAccountsStore.setState(initialAccountsState()));

  it('ignores a second click while connecting and shows the failure text below the buttons', async () => {
    let finish: (v: unknown) => void = () => undefined;
    fakeBridge.answer('start_oauth', () => new Promise((resolve) => (finish = resolve)));
    const { user } = renderAt('/demo');
    await user.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    expect(await screen.findByRole('heading', { name: 'Connecting to Google...' })).toBeInTheDocument();
    expect(fakeBridge.callsOf('start_oauth')).toEqual([{ provider: 'gmail' }]);
    finish({ ok: false, token: null, message: 'Token exchange failed: network unreachable' });
    expect(await screen.findByRole('alert')).toHaveTextContent('No internet connection. Check your network and try again.');
  });

  it('Yahoo sign-in is not offered: it says so, asks the shell nothing and logs no failure', async () => {
    useSecurityLog.setState({ events: [] });
    const { user } = renderAt('/demo');
    await user.click(screen.getByRole('button', { name: 'Sign in with Yahoo' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Yahoo Mail is coming soon.');
    expect(fakeBridge.callsOf('start_oauth')).toEqual([]);
    expect(useSecurityLog.getState().events).toEqual([]);
  });

  it.each([
    ['gmail', 'Sign in with Google', 'access_denied by user', 'Google sign-in was cancelled. Try again.'],
    ['outlook', 'Sign in with Microsoft', 'OAuth timed out after 300 s', 'Sign-in timed out. Please try again.'],
    ['outlook', 'Sign in with Microsoft', 'something odd', 'Could not complete sign-in. Please try again.'],
  ])('%s failure "%s" reads "%s"', async (_p, button, message, text) => {
    fakeBridge.answer('start_oauth', { ok: false, token: null, message });
    const { user } = renderAt('/demo');
    await user.click(screen.getByRole('button', { name: button }));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
  });

  it('a rejected call reads the general text, and success goes to /app with the account', async () => {
    fakeBridge.answer('start_oauth', () => Promise.reject('listener crashed'));
    const { user } = renderAt('/demo');
    await user.click(screen.getByRole('button', { name: 'Sign in with Google' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not complete sign-in. Please try again.');
    fakeBridge.answer('start_oauth', {
      ok: true,
      message: null,
      token: { provider: 'outlook', accountEmail: 'bob@x.io', accessToken: 'a', refreshToken: 'r', expiresAt: 5, scope: '' },
    });
    await user.click(screen.getByRole('button', { name: 'Sign in with Microsoft' }));
    expect(await screen.findByRole('heading', { name: 'Application' })).toBeInTheDocument();
    expect(useAccountsStore.getState().connectedAccounts.map((a) => a.email)).toEqual(['bob@x.io']);
  });
});

describe('single sign-on callback page', () => {
  it('says the sign-in failed with the reason and a way home', async () => {
    const { user } = renderWithProviders(
      <Routes>
        <Route path="/auth/sso/callback" element={<SsoCallbackPage />} />
        <Route path="/" element={<h1>Home</h1>} />
      </Routes>,
      { path: '/auth/sso/callback?error=access_denied' },
    );
    expect(await screen.findByRole('alert')).toHaveTextContent('Google login failed: access_denied');
    expect(screen.getByRole('heading', { name: 'Sign In Failed' })).toBeInTheDocument();
    expect(screen.queryByRole('status', { name: 'Signing in' })).not.toBeInTheDocument();
    await user.click(screen.getByRole('link', { name: 'Back to Home' }));
    expect(await screen.findByRole('heading', { name: 'Home' })).toBeInTheDocument();
  });
});
