// The page for addresses without a route, in the desktop window (the test bridge makes this the shell).
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router';
import { expect, it } from 'vitest';
import NotFoundPage from '../not-found';

it('"Back to home" leads to the mailbox, not to the sign-in page a signed-in user would take for being signed out', async () => {
  render(
    <MemoryRouter initialEntries={['/app/nowhere']}>
      <Routes>
        <Route path="/app" element={<p>mailbox</p>} />
        <Route path="/" element={<p>sign-in</p>} />
        <Route path="*" element={<NotFoundPage />} />
      </Routes>
    </MemoryRouter>,
  );
  expect(screen.getByRole('heading', { name: 'Page not found' })).toBeInTheDocument();
  await userEvent.setup().click(screen.getByRole('link', { name: 'Back to home' }));
  expect(screen.getByText('mailbox')).toBeInTheDocument();
});
