import { screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../../../testing/render';
import { ContactsPage } from '../components/contacts-page';
import { useContactsStore, type Contact } from '../stores/contacts-store';
import { useGroupsStore } from '../stores/groups-store';
import { useSuggestionsStore } from '../stores/suggestions-store';

const contact = (name: string, ...emails: string[]): Contact => ({ name, channels: emails.map((email) => ({ provider: 'gmail', email })), securityTier: emails.length === 2 ? 'blue' : null, isEnterprise: false });

beforeEach(() => {
  useContactsStore.setState({ contacts: [contact('Bo Lane', 'bo@x.io'), contact('Cy Moss', 'cy@x.io', 'cy@outlook.com'), contact('Di Park', 'di@x.io')] });
  useSuggestionsStore.setState({
    suggestions: [
      { email: 'eve@yahoo.com', name: 'eve@yahoo.com', frequency: 1, lastSeen: 1, providerSource: 'gmail' },
      { email: 'fay@x.io', name: 'Fay Lo', frequency: 3, lastSeen: 2, providerSource: 'gmail' },
    ],
  });
  useGroupsStore.setState({ groups: [] });
});

describe('contacts page', () => {
  it('offers invitations to one-address contacts, lists suggestions by frequency and adds one through the form', async () => {
    const send = vi.fn();
    const { user } = renderWithProviders(<ContactsPage invites={{ isPending: (a) => a === 'bo@x.io', send }} />, { path: '/app/contacts' });
    expect(within(screen.getByRole('listitem', { name: 'Bo Lane' })).getByText('Invitation pending')).toBeInTheDocument();
    expect(within(screen.getByRole('listitem', { name: 'Cy Moss' })).queryByRole('button', { name: 'Invite to Dorv' })).toBeNull();
    await user.click(within(screen.getByRole('listitem', { name: 'Di Park' })).getByRole('button', { name: 'Invite to Dorv' }));
    expect(send).toHaveBeenCalledWith('di@x.io');

    const suggested = screen.getByRole('region', { name: 'Suggested (2)' });
    expect(within(suggested).getAllByRole('listitem').map((li) => li.getAttribute('aria-label'))).toEqual(['Fay Lo', 'eve@yahoo.com']);
    expect(within(suggested).getByText('3 emails')).toBeInTheDocument();
    expect(within(suggested).getByText('1 email')).toBeInTheDocument();
    await user.click(within(screen.getByRole('listitem', { name: 'eve@yahoo.com' })).getByRole('button', { name: 'Add to Contacts' }));
    const dialog = screen.getByRole('dialog', { name: 'Add Contact' });
    expect(within(dialog).getByPlaceholderText('Contact name')).toHaveValue('eve');
    await user.keyboard('{Escape}');

    await user.type(screen.getByRole('searchbox', { name: 'Search contacts...' }), 'fay');
    expect(screen.getByRole('region', { name: 'Suggested (1)' })).toBeInTheDocument();
  });

  it('groups: a named group gains and loses members', async () => {
    const { user } = renderWithProviders(<ContactsPage />, { path: '/app/contacts' });
    expect(screen.getByText('No groups yet.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Create Group' }));
    await user.type(screen.getByRole('textbox', { name: 'Group name' }), 'Family');
    await user.click(within(screen.getByRole('region', { name: 'Contact Groups' })).getByRole('button', { name: 'Save' }));
    const group = screen.getByRole('listitem', { name: 'Family' });
    await user.selectOptions(within(group).getByRole('combobox', { name: 'Add contact...' }), 'Cy Moss');
    expect(useGroupsStore.getState().groups[0]!.memberNames).toEqual(['Cy Moss']);
    await user.click(within(group).getByRole('button', { name: 'Remove Cy Moss from group' }));
    expect(useGroupsStore.getState().groups[0]!.memberNames).toEqual([]);
  });
});
