import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { MemoryRouter } from 'react-router';
import { fakeBridge } from '../../../testing/fake-bridge';
import { inboxMessage } from '../../../testing/fixtures';
import { useSearchStore } from '../../search';
import { ListView } from '../components/list-view';
import { UpdateBanner } from '../components/update-banner';

describe('update banner', () => {
  it.each([
    [{ available: true, version: '1.4.0' }, 'Dorv v1.4.0 is available.'],
    [{ available: true }, 'Dorv is available.'],
  ])('announces %j as %s, asking the shell once', async (answer, text) => {
    fakeBridge.answer('check_for_update', answer);
    render(<UpdateBanner />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(fakeBridge.callsOf('check_for_update')).toHaveLength(1);
  });

  it('shows nothing when no update is found or the check fails', async () => {
    fakeBridge.answer('check_for_update', { available: false });
    const { container, unmount } = render(<UpdateBanner />);
    await waitFor(() => expect(fakeBridge.callsOf('check_for_update')).toHaveLength(1));
    expect(container).toBeEmptyDOMElement();
    unmount();
    fakeBridge.answer('check_for_update', () => {
      throw new Error('offline');
    });
    const failed = render(<UpdateBanner />);
    await waitFor(() => expect(fakeBridge.callsOf('check_for_update')).toHaveLength(2));
    expect(failed.container).toBeEmptyDOMElement();
  });

  it('"Update now" installs, says "Installing...", and gives the button back when the install fails', async () => {
    let fail: (reason: string) => void = () => undefined;
    fakeBridge.answer('check_for_update', { available: true, version: '2.0.0' });
    fakeBridge.answer('install_update', () => new Promise((_, reject) => (fail = reject)));
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Update now' }));
    expect(screen.getByRole('button', { name: 'Installing...' })).toBeDisabled();
    expect(fakeBridge.callsOf('install_update')).toHaveLength(1);
    fail('signature check failed');
    expect(await screen.findByRole('button', { name: 'Update now' })).toBeEnabled();
  });

  it('"Later" hides it', async () => {
    fakeBridge.answer('check_for_update', { available: true, version: '2.0.0' });
    render(<UpdateBanner />);
    await userEvent.click(await screen.findByRole('button', { name: 'Later' }));
    expect(screen.queryByText(/is available/)).toBeNull();
  });
});

describe('list in search mode', () => {
  const results = [inboxMessage({ id: 'r1', subject: 'Budget review' })];
  it.each([
    [{ query: 'budget', isSearching: true, results: [] }, 'Searching...'],
    [{ query: 'budget', isSearching: false, results: [] }, 'No results for "budget"'],
    [{ query: 'budget', isSearching: false, results }, 'Search results for “budget”'],
  ])('%j shows %s in place of the folder', (state, text) => {
    useSearchStore.setState(state);
    render(
      <MemoryRouter>
        <ListView folder="inbox" tab={null} onRefresh={() => undefined} />
      </MemoryRouter>,
    );
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('toolbar', { name: 'List actions' })).toBeNull();
    useSearchStore.getState().clear();
  });
});
