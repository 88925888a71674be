import { act, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { fakeBridge } from '../../../testing/fake-bridge';
import { inboxMessage } from '../../../testing/fixtures';
import { useInboxStore } from '../../../stores/inbox-store';
import { useAssistantStore } from '../../ai';
import { SearchPage } from '../components/search-page';
import { useSearchStore } from '../search-store';

beforeEach(() => {
  useSearchStore.getState().clear();
  useAssistantStore.setState({ lastResponse: null });
  useInboxStore.getState().setMessages([inboxMessage({ id: 'm1', subject: 'Invoice March' }), inboxMessage({ id: 'm2', subject: 'Lunch' })]);
  fakeBridge.answer('search_messages', []);
});

describe('search page and the header question', () => {
  it('a product question lists no mail; a mail question without hits lists the assistant\u2019s sources; typing here searches again', async () => {
    useSearchStore.getState().setSearchIntent('product_help');
    const { user, unmount } = renderWithProviders(<SearchPage />, { path: '/app/search?q=invoice' });
    expect(screen.queryByRole('list', { name: 'Search results' })).toBeNull();
    expect(screen.queryByText(/No messages found/)).toBeNull();
    await user.type(screen.getByRole('searchbox', { name: 'Search messages' }), ' march');
    expect(await screen.findByRole('list', { name: 'Search results' })).toHaveTextContent('Invoice March');
    unmount();

    useSearchStore.getState().setSearchIntent('message_search');
    useAssistantStore.setState({ lastResponse: { text: 'Lunch is on Friday.', source: 'local', sourceMessages: [useInboxStore.getState().messages[1]!] } });
    renderWithProviders(<SearchPage />, { path: '/app/search?q=when%20is%20the%20team%20meal' });
    expect(await screen.findByRole('list', { name: 'Search results' })).toHaveTextContent('Lunch');
    expect(screen.queryByText(/No messages found/)).toBeNull();
  });

  it.each([
    ['product_help', 'how do I add an address?', false],
    ['message_search', 'invoice AND', true],
    [null, 'invoice?', true],
  ] as const)('a query the engine refuses, asked as %s (%s): its error shown %s', async (intent, q, shown) => {
    fakeBridge.answer('search_messages', () => {
      throw 'Invalid search query: query failed: search row read failed: fts5: syntax error near "?"';
    });
    useSearchStore.getState().setSearchIntent(intent);
    renderWithProviders(<SearchPage />, { path: `/app/search?q=${encodeURIComponent(q)}` });
    if (shown) expect(await screen.findByRole('alert')).toHaveTextContent('Invalid search query');
    else {
      await new Promise((r) => setTimeout(r, 400));
      expect(screen.queryByRole('alert')).toBeNull();
    }
  });

  it('a search cleared while its answer is on the way stays cleared when the answer arrives', async () => {
    let answer: (rows: unknown[]) => void = () => undefined;
    fakeBridge.answer('search_messages', () => new Promise((resolve) => (answer = resolve)));
    renderWithProviders(<SearchPage />, { path: '/app/search?q=lunch' });
    await waitFor(() => expect(fakeBridge.callsOf('search_messages')).toHaveLength(1));
    // The header's clear button (which then leaves this page).
    act(() => useSearchStore.getState().clear());
    await act(async () => answer([]));
    expect(useSearchStore.getState().query).toBe('');
  });
});
