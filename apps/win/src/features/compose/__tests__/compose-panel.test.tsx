import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { useScheduledStore } from '../../mail';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { useToastStore } from '../../../stores/toast-store';
import { ComposePanel } from '../components/compose-panel';
import { useComposeStore } from '../model/compose-store';

const send = vi.fn();
vi.mock('../../mail', async (actual) => ({ ...(await actual<typeof import('../../mail')>()), useSecureSend: () => ({ send, getMode: () => 'regular' }) }));

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });

function openPanel() {
  const onClose = vi.fn(() => useInboxStore.getState().setComposeOpen(false));
  const view = render(<ComposePanel onClose={onClose} />);
  return { onClose, view };
}

beforeEach(() => {
  send.mockReset();
  useDraftsStore.getState().clearDrafts();
  useToastStore.getState().clearToasts();
  useScheduledStore.getState().clear();
  useContactsStore.getState().setContacts([
    { name: 'Bob', channels: [{ provider: 'gmail', email: 'bob@gmail.com' }, { provider: 'outlook', email: 'bob@outlook.com' }], securityTier: 'blue', isEnterprise: false },
  ]);
  useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com' });
  useSettingsStore.setState({ composeMode: 'plain', signature: '', undoSendDelayMs: 10_000 });
  useInboxStore.getState().setComposeOpen(true);
});

describe('recipient chips', () => {
  it('show the road each recipient will really take before sending', async () => {
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('To'), 'new.person@example.com,');
    expect(screen.getByTitle('new.person@example.com: invitation to join Dorv')).toHaveTextContent('Invite');
    expect(screen.getByRole('status')).toHaveTextContent('Recipient will be asked to join Dorv');
    await user.type(screen.getByLabelText('To'), 'bob@outlook.com{Enter}');
    expect(screen.getByTitle('bob@gmail.com: secured, 2 shares')).toHaveTextContent('Bob');
    expect(screen.getByRole('status')).toHaveTextContent('1 secured (2 shares) · 1 invite');
    expect(screen.getByLabelText('Secure Dorv mode')).toHaveTextContent('Secured');
  });

  it('never promise an invitation when the pipeline would send regular mail', async () => {
    useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com')] });
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('To'), 'new.person@example.com,');
    expect(screen.getByTitle('new.person@example.com: regular email')).not.toHaveTextContent('Invite');
    expect(screen.getByRole('status')).toHaveTextContent('Sending as regular email');
    expect(screen.getByLabelText('Standard email mode')).toBeInTheDocument();
  });
});

describe('opening', () => {
  // Keys typed right after opening belong to the window, never to the list's shortcuts behind it.
  it.each([
    ['a new message: the To field', null, 'To', 0],
    ['a reply: the start of the body, above the quote', { from: 'Ann <ann@x.io>', subject: 'Re: lunch', body: '\n\n> Lunch at noon?' }, 'Message body', 0],
  ])('focuses %s', (_name, context, label, caret) => {
    useInboxStore.getState().setComposeOpen(true, context);
    openPanel();
    const field = screen.getByLabelText(label) as HTMLInputElement | HTMLTextAreaElement;
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(caret);
  });

  it('a mail link starts a new message to its address, not a reply to it', async () => {
    useInboxStore.getState().setComposeOpen(true, { from: 'bo@x.io', subject: 'Hi', body: '', isMailLink: true });
    const user = userEvent.setup();
    openPanel();
    expect(screen.getByRole('complementary', { name: 'New Message' })).toBeInTheDocument();
    expect(screen.getByLabelText('Subject')).toHaveValue('Hi');
    await user.type(screen.getByLabelText('Message body'), 'Hello');
    send.mockResolvedValueOnce({ success: true, deliveryId: 'x' });
    await user.keyboard('{Control>}{Enter}{/Control}');
    await waitFor(() => expect(send).toHaveBeenCalledTimes(1));
    const [to, subject, , options] = send.mock.calls[0]!;
    expect([to, subject]).toEqual(['bo@x.io', 'Hi']);
    expect(options).not.toHaveProperty('inReplyTo');
  });
});

/** With one account a stranger gets regular mail, so To and CC travel together in one regular send. */
async function writeMessage(user: ReturnType<typeof userEvent.setup>) {
  await user.type(screen.getByLabelText('To'), 'cy@example.com,');
  await user.click(screen.getByRole('button', { name: 'CC/BCC' }));
  await user.type(screen.getByLabelText('CC (comma-separated)'), 'dee@example.org');
  await user.type(screen.getByLabelText('Subject'), 'Plans');
  await user.type(screen.getByLabelText('Message body'), 'See you at noon');
}

describe('enterprise recipients', () => {
  it('cannot be sent to until the notice is acknowledged', async () => {
    useContactsStore.getState().setContacts([{ name: 'Corp', channels: [{ provider: 'gmail', email: 'corp@bigco.com' }], securityTier: null, isEnterprise: true }]);
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('To'), 'corp@bigco.com,');
    await user.type(screen.getByLabelText('Message body'), 'Hello');
    expect(screen.getByRole('alert')).toHaveTextContent('This recipient is on a corporate Dorv server.');
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
    await user.click(screen.getByRole('checkbox', { name: 'I understand and wish to proceed' }));
    expect(screen.getByRole('button', { name: 'Send' })).toBeEnabled();
  });
});

describe('undo-send', () => {
  beforeEach(() => useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com')] }));

  it('keeps the message as a draft while it waits, and Undo reopens it with every field', async () => {
    const user = userEvent.setup();
    const { onClose, view } = openPanel();
    await writeMessage(user);
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(onClose).toHaveBeenCalled();
    const [draft] = useDraftsStore.getState().drafts;
    expect(draft).toMatchObject({ to: 'cy@example.com', cc: 'dee@example.org', subject: 'Plans', body: 'See you at noon' });
    const toast = useToastStore.getState().toasts.find((t) => t.message === 'Sending message...');
    act(() => toast!.action!.onAction());
    expect(useInboxStore.getState().isComposeOpen).toBe(true);
    view.unmount();
    openPanel();
    expect(screen.getByTitle('cy@example.com: regular email')).toBeInTheDocument();
    expect(screen.getByLabelText('CC (comma-separated)')).toHaveValue('dee@example.org');
    expect(screen.getByLabelText('Message body')).toHaveValue('See you at noon');
    expect(send).not.toHaveBeenCalled();
  });

  it('deletes the draft only after the send succeeds, and reopens it with the error when it fails', async () => {
    useSettingsStore.setState({ undoSendDelayMs: 20 });
    const user = userEvent.setup();
    openPanel();
    await writeMessage(user);
    send.mockResolvedValueOnce({ success: false, deliveryId: 'x', error: 'Token refresh failed' });
    await user.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(useComposeStore.getState().notice).toBe('Token refresh failed'));
    expect(send).toHaveBeenCalledWith('cy@example.com', 'Plans', 'See you at noon', expect.objectContaining({ cc: ['dee@example.org'], html: false }));
    expect(useDraftsStore.getState().drafts).toHaveLength(1);

    cleanupAndReopen();
    expect(screen.getByRole('alert')).toHaveTextContent('Token refresh failed');
    send.mockResolvedValueOnce({ success: true, deliveryId: 'y' });
    await user.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(useDraftsStore.getState().drafts).toHaveLength(0));
  });

  it('sends at once with Ctrl+Enter, without the undo toast', async () => {
    const user = userEvent.setup();
    const { onClose } = openPanel();
    await writeMessage(user);
    send.mockResolvedValueOnce({ success: true, deliveryId: 'x' });
    await user.keyboard('{Control>}{Enter}{/Control}');
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(send).toHaveBeenCalledTimes(1);
    expect(useToastStore.getState().toasts.some((t) => t.message === 'Sending message...')).toBe(false);
    expect(useDraftsStore.getState().drafts).toHaveLength(0);
  });
});

function cleanupAndReopen() {
  document.body.innerHTML = '';
  openPanel();
}

describe('scheduling', () => {
  it('refuses a custom time in the past, and schedules a preset with the draft removed', async () => {
    const user = userEvent.setup();
    const { onClose } = openPanel();
    await user.type(screen.getByLabelText('To'), 'cy@example.com,');
    await user.type(screen.getByLabelText('Message body'), 'Later');
    await user.click(screen.getByRole('button', { name: 'Schedule send' }));
    await user.type(screen.getByLabelText('Pick date & time'), '2020-01-01T08:00');
    await user.click(screen.getByRole('button', { name: 'Schedule' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Choose a time in the future.');
    await user.click(screen.getByRole('menuitem', { name: /Tomorrow morning/ }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(useScheduledStore.getState().items).toMatchObject([{ to: 'cy@example.com', body: 'Later', status: 'pending' }]);
    expect(useScheduledStore.getState().items[0]!.scheduledAt).toMatch(/T08:00$/);
    expect(useDraftsStore.getState().drafts).toHaveLength(0);
  });
});

describe('rich mode', () => {
  it('sends HTML with a plain-text alternative; the signature enters as escaped text', async () => {
    useSettingsStore.setState({ composeMode: 'rich', signature: '<b>Me</b>', undoSendDelayMs: 20 });
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('To'), 'cy@example.com,');
    const body = await screen.findByLabelText('Message body', {}, { timeout: 15_000 });
    expect(body.innerHTML).toContain('&lt;b&gt;Me&lt;/b&gt;');
    send.mockResolvedValueOnce({ success: true, deliveryId: 'x' });
    await user.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(send).toHaveBeenCalled());
    const [, , html, options] = send.mock.calls[0]!;
    expect(html).toContain('<p>&lt;b&gt;Me&lt;/b&gt;</p>');
    expect(options).toMatchObject({ html: true, textAlternative: '\n\n--\n<b>Me</b>' });
  });
});
