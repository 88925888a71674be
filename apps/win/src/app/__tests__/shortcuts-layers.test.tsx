import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { expect, it } from 'vitest';
import { MenuItem, ToolMenu } from '../../features/message/components/menus';
import { useInboxStore } from '../../stores/inbox-store';
import { inboxMessage } from '../../testing/fixtures';
import { useGlobalShortcuts } from '../shortcuts';

function Page() {
  useGlobalShortcuts();
  return (
    <ToolMenu label="More actions" icon="⋮">
      <MenuItem onSelect={() => undefined}>Print</MenuItem>
    </ToolMenu>
  );
}

it('Escape that closes a menu does not also close the open message', async () => {
  useInboxStore.getState().setMessages([inboxMessage({ id: 'm1' })]);
  useInboxStore.getState().selectMessage('m1');
  const user = userEvent.setup();
  render(<Page />);
  await user.click(screen.getByRole('button', { name: 'More actions' }));
  expect(screen.getByRole('menuitem', { name: 'Print' })).toBeInTheDocument();
  await user.keyboard('{Escape}');
  expect(screen.queryByRole('menuitem')).toBeNull();
  expect(useInboxStore.getState().selectedId).toBe('m1');
  // The next Escape, with nothing else open, is the page's own.
  await user.keyboard('{Escape}');
  expect(useInboxStore.getState().selectedId).toBeNull();
});
