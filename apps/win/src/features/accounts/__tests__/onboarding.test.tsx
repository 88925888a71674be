import { screen } from '@testing-library/react';
import { Route, Routes } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBridge } from '../../../testing/fake-bridge';
import { renderWithProviders } from '../../../testing/render';
import RecipientOnboardingPage from '../components/invite-page';
import SecurityTutorialPage from '../components/tutorial-page';
import WelcomePage from '../components/welcome-page';
import { initialAccountsState, useAccountsStore } from '../stores/accounts-store';

const routes = (
  <Routes>
    <Route path="/welcome" element={<WelcomePage />} />
    <Route path="/invite" element={<RecipientOnboardingPage />} />
    <Route path="/tutorial/security" element={<SecurityTutorialPage />} />
    <Route path="/app" element={<h1>Application</h1>} />
  </Routes>
);

describe('onboarding', () => {
  beforeEach(() => useAccountsStore.setState(initialAccountsState()));

  it('welcome: a provider connects through the native flow and moves on at once, even when it fails', async () => {
    fakeBridge.answer('start_oauth', { ok: false, token: null, message: 'cancelled' });
    const { user } = renderWithProviders(routes, { path: '/welcome' });
    expect(screen.getByRole('heading', { name: 'A cleaner inbox in 30 seconds.' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Get started' }));
    await user.click(screen.getByRole('button', { name: 'Outlook (Microsoft)' }));
    expect(screen.getByRole('heading', { name: "You're in." })).toBeInTheDocument();
    expect(fakeBridge.callsOf('start_oauth')).toEqual([{ provider: 'outlook' }]);
    await user.click(screen.getByRole('button', { name: 'Go to inbox' }));
    await user.click(screen.getByRole('button', { name: 'Add second address' }));
    expect(screen.getByRole('heading', { name: 'Connect your first email' })).toBeInTheDocument();
  });

  it('invite: names the sender from the query and walks to the unlocked sample', async () => {
    fakeBridge.answer('start_oauth', { ok: false, token: null, message: 'cancelled' });
    const { user } = renderWithProviders(routes, { path: '/invite?from=Jane%20Doe&org=Acme' });
    expect(screen.getByText('Jane Doe')).toBeInTheDocument();
    expect(screen.getByText('Acme')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Unlock your message' }));
    await user.click(screen.getByRole('button', { name: 'Gmail (Google)' }));
    await user.click(screen.getByRole('button', { name: 'Add Microsoft (Microsoft)' }));
    expect(screen.getByText('2 of 2 shares collected · threshold met')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Read message' }));
    expect(screen.getByRole('heading', { name: 'Message unlocked' })).toBeInTheDocument();
    expect(fakeBridge.callsOf('start_oauth')).toEqual([{ provider: 'gmail' }, { provider: 'outlook' }]);
  });

  it('tutorial: five steps, then the inbox', async () => {
    const { user } = renderWithProviders(routes, { path: '/tutorial/security' });
    for (const title of ['Your first secure message.', 'See that colored line?', 'Two colors. Two levels.', 'No line? Standard email.']) {
      expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
      await user.click(screen.getByRole('button', { name: 'Next →' }));
    }
    expect(screen.getByRole('heading', { name: "You're all set." })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Go to inbox' }));
    expect(await screen.findByRole('heading', { name: 'Application' })).toBeInTheDocument();
  });
});
