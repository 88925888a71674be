import { act, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router';
import { expect, it } from 'vitest';
import { useScrollTopOnPage } from '../page-scroll';

function Frame() {
  const main = useRef<HTMLElement>(null);
  useScrollTopOnPage(main);
  return (
    <main ref={main} data-testid="main">
      <Outlet />
    </main>
  );
}

it('starts each page at its top, and keeps the place when only the query changes', async () => {
  const router = createMemoryRouter([{ path: '/app', element: <Frame />, children: [{ path: 'search', element: <p>search</p> }, { path: 'contacts', element: <p>contacts</p> }] }], {
    initialEntries: ['/app/search'],
  });
  render(<RouterProvider router={router} />);
  const main = screen.getByTestId('main');
  main.scrollTop = 400;
  await act(() => router.navigate('/app/search?q=budget'));
  expect(main.scrollTop).toBe(400);
  await act(() => router.navigate('/app/contacts'));
  expect(main.scrollTop).toBe(0);
});
