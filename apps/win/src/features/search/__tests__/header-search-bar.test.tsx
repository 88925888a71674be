import { act, screen } from '@testing-library/react';
import { Route, Routes, useLocation } from 'react-router';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { fakeBridge } from '../../../testing/fake-bridge';
import { useInboxStore } from '../../../stores/inbox-store';
import { inboxMessage } from '../../../testing/fixtures';
import { HeaderSearchBar } from '../components/header-search';
import { useSearchStore } from '../search-store';

function Where() {
  const l = useLocation();
  return <p data-testid="where">{l.pathname + l.search}</p>;
}

const renderBar = (path = '/app') =>
  renderWithProviders(
    <>
      <HeaderSearchBar />
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
    </>,
    { path },
  );

beforeEach(() => {
  useSearchStore.getState().clear();
  useInboxStore.getState().setMessages([inboxMessage({ id: 'm1', subject: 'Invoice March' })]);
  fakeBridge.answer('search_messages', []);
});

describe('header search bar', () => {
  it('counts live results, opens the search page with operators as a structured search, and clears back to the inbox', async () => {
    const { user } = renderBar();
    const field = screen.getByRole('searchbox', { name: 'Search messages or ask Lumo' });
    await user.type(field, 'from:ann invoice');
    expect(await screen.findByText('1 result', {}, { timeout: 3_000 })).toBeInTheDocument();
    expect(useSearchStore.getState().results.map((m) => m.id)).toEqual(['m1']);
    await user.keyboard('{Enter}');
    expect(screen.getByTestId('where')).toHaveTextContent('/app/search?q=from%3Aann%20invoice');
    expect(useSearchStore.getState().searchIntent).toBe('structured');
    await user.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(field).toHaveValue('');
    expect(useSearchStore.getState().query).toBe('');
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/app$/);
  });

  it('mail that arrives after the query was typed is counted without typing again', async () => {
    const { user } = renderBar();
    await user.type(screen.getByRole('searchbox', { name: 'Search messages or ask Lumo' }), 'lunch');
    await new Promise((r) => setTimeout(r, 400));
    expect(screen.queryByRole('status')).toBeNull();
    act(() => useInboxStore.getState().setMessages([inboxMessage({ id: 'm2', subject: 'Lunch on Friday' })]));
    expect(await screen.findByText('1 result', {}, { timeout: 3_000 })).toBeInTheDocument();
  });

  it('a query typed on the search page shows in the header, whose clear button gives the inbox back', async () => {
    const { user } = renderBar('/app/search?q=invoice');
    const field = screen.getByRole('searchbox', { name: 'Search messages or ask Lumo' });
    act(() => useSearchStore.getState().setQuery('invoice march'));
    expect(field).toHaveValue('invoice march');
    await user.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(useSearchStore.getState().query).toBe('');
    expect(field).toHaveValue('');
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/app$/);
  });

  it('the advanced panel runs its query, and closes on Escape or a press outside', async () => {
    const { user } = renderBar();
    await user.click(screen.getByRole('button', { name: 'Show search options' }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'Advanced search' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Show search options' }));
    await new Promise((r) => setTimeout(r, 10));
    await user.click(screen.getByTestId('where'));
    expect(screen.queryByRole('dialog', { name: 'Advanced search' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Show search options' }));
    await user.type(screen.getByRole('textbox', { name: 'From' }), 'Alice Smith');
    await user.selectOptions(screen.getByRole('combobox', { name: 'Search in' }), 'Secure only');
    await user.click(screen.getByRole('button', { name: 'Search' }));
    expect(screen.getByRole('searchbox', { name: 'Search messages or ask Lumo' })).toHaveValue('from:"Alice Smith" is:secure');
    expect(screen.getByTestId('where')).toHaveTextContent('/app/search?q=from%3A%22Alice%20Smith%22%20is%3Asecure');
    expect(screen.queryByRole('dialog', { name: 'Advanced search' })).toBeNull();
  });
});
