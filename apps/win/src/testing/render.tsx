import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, type RenderResult } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { MemoryRouter } from 'react-router';

/**
 * Renders `ui` inside the providers the page gives every view (a fresh query cache without retries, a router
 * at `path`), and returns Testing Library's queries with a user-event session.
 */
export function renderWithProviders(ui: ReactElement, { path = '/app' }: { path?: string } = {}): RenderResult & { user: ReturnType<typeof userEvent.setup> } {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, gcTime: Infinity }, mutations: { retry: false } } });
  const user = userEvent.setup();
  const result = render(
    <QueryClientProvider client={client}>
      <MemoryRouter initialEntries={[path]}>{ui}</MemoryRouter>
    </QueryClientProvider>,
  );
  return { ...result, user };
}
