import { screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { inboxMessage } from '../../../testing/fixtures';
import { renderWithProviders } from '../../../testing/render';
import type { InboxMessage } from '../../../stores/inbox-store';
import { MessageView } from '../components/message-view';

const actions = { onBack: () => undefined, onArchive: () => undefined, onDelete: () => undefined };

describe('the message view names the tier once, locked only with a tier', () => {
  it.each<[string, Partial<InboxMessage>, number, string, number, boolean]>([
    ['regular mail with one address connected', {}, 1, 'Standard', 1, false],
    ['regular mail with two addresses: no badge', {}, 2, 'Standard', 0, false],
    ['a secure message, locked', { type: 'secure', securityTier: 'green' }, 3, 'Protected', 1, true],
    ['a share mail whose set is not rebuilt: not locked', { type: 'secure', securityTier: null }, 3, 'Standard', 1, false],
  ])('%s', (_name, over, addresses, text, count, locked) => {
    renderWithProviders(<MessageView message={inboxMessage({ id: 'm', subject: 'Budget', ...over })} addresses={addresses} ownAddress={null} actions={actions} />);
    expect(screen.getByRole('heading', { name: 'Budget' })).toBeInTheDocument();
    const badges = screen.queryAllByText(text, { exact: true });
    expect(badges).toHaveLength(count);
    expect(badges.some((b) => b.querySelector('svg') !== null)).toBe(locked);
  });
});
