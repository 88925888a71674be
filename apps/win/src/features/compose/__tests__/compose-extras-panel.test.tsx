import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAccountsStore, type ConnectedAccount } from '../../accounts';
import { useContactsStore } from '../../contacts';
import { useDraftsStore } from '../../../stores/drafts-store';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import { ComposePanel } from '../components/compose-panel';

const send = vi.fn();
vi.mock('../../mail', async (actual) => ({ ...(await actual<typeof import('../../mail')>()), useSecureSend: () => ({ send, getMode: () => 'regular' }) }));
const ai = vi.hoisted(() => ({ draftReply: vi.fn(), suggestReplies: vi.fn() }));
vi.mock('../components/use-suggested-addresses', () => ({ useSuggestedAddresses: () => [{ email: 'bobby@shop.io', name: 'Bobby', frequency: 4 }] }));
vi.mock('../../ai', async (actual) => ({ ...(await actual<typeof import('../../ai')>()), ...ai }));

const templates = vi.hoisted(() => [{ id: 't1', name: 'Thanks', subject: 'Thank you', body: '<b>Thanks</b> a lot\nAnn' }]);
vi.mock('../../rules', () => ({
  useTemplates: () => templates,
  templateFill: (id: string) => templates.filter((t) => t.id === id).map(({ subject, body }) => ({ subject, body }))[0] ?? null,
}));

const account = (provider: ConnectedAccount['provider'], email: string): ConnectedAccount => ({ provider, email, accessToken: 't', refreshToken: 'r', expiresAt: 0 });
const openPanel = () => render(<ComposePanel onClose={() => useInboxStore.getState().setComposeOpen(false)} />);

beforeEach(() => {
  send.mockReset();
  ai.draftReply.mockReset();
  ai.suggestReplies.mockReset().mockResolvedValue({ ok: false, error: { code: 'X', message: 'no' } });
  useDraftsStore.getState().clearDrafts();
  useContactsStore.getState().setContacts([
    { name: 'Bob Stone', channels: [{ provider: 'gmail', email: 'bob@gmail.com' }, { provider: 'outlook', email: 'bob@outlook.com' }], securityTier: 'blue', isEnterprise: false },
  ]);
  useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com'), account('outlook', 'me@outlook.com')], primaryEmail: 'me@gmail.com' });
  useSettingsStore.setState({ composeMode: 'plain', signature: '', undoSendDelayMs: 10_000, aiSettings: { ...useSettingsStore.getState().aiSettings, enabled: false } });
  useInboxStore.getState().setComposeOpen(true);
});

describe('recipient suggestions', () => {
  it('offer contacts then suggested addresses; arrows move, Enter chooses, Escape closes without closing the window', async () => {
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('To'), 'bob');
    const list = screen.getByRole('listbox', { name: 'Contact suggestions' });
    expect(Array.from(list.querySelectorAll('[role=option]'), (o) => o.textContent)).toEqual(['Bob Stonebob@gmail.com2', 'BBobbybobby@shop.io4']);
    await user.keyboard('{ArrowUp}{Enter}');
    expect(screen.getByTitle('bobby@shop.io: invitation to join Dorv')).toHaveTextContent('bobby');
    await user.type(screen.getByLabelText('To'), 'bo');
    await user.keyboard('{ArrowDown}');
    // The field is a combobox that owns the list and names the highlighted entry to assistive technology.
    const to = screen.getByRole('combobox', { name: 'To' });
    const options = screen.getAllByRole('option');
    expect(to).toHaveAttribute('aria-expanded', 'true');
    expect(to).toHaveAttribute('aria-controls', screen.getByRole('listbox').id);
    expect(to).toHaveAttribute('aria-activedescendant', options[0]!.id);
    await user.keyboard('{Enter}');
    expect(screen.getByTitle('bob@gmail.com: secured, 2 shares')).toHaveTextContent('Bob Stone');
    await user.type(screen.getByLabelText('To'), 'bo');
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
    expect(screen.getByRole('complementary', { name: 'New Message' })).toBeInTheDocument();
  });

  it('complete the last address of the CC field', async () => {
    const user = userEvent.setup();
    openPanel();
    await user.click(screen.getByRole('button', { name: 'CC/BCC' }));
    await user.type(screen.getByLabelText('CC (comma-separated)'), 'cy@x.io, bobb');
    expect(screen.getByRole('combobox', { name: 'CC (comma-separated)' })).toHaveAttribute('aria-controls', screen.getByRole('listbox').id);
    await user.click(screen.getByRole('option', { name: /Bobby/ }));
    expect(screen.getByLabelText('CC (comma-separated)')).toHaveValue('cy@x.io, bobby@shop.io');
  });
});

describe('link, emoji and image in plain mode', () => {
  it('append to the body; a script address is refused and a non-image is not inserted', async () => {
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('Message body'), 'See ');
    await user.click(screen.getByRole('button', { name: 'Insert link' }));
    const dialog = screen.getByRole('dialog', { name: 'Insert link' });
    expect(screen.getByRole('button', { name: 'Apply' })).toBeDisabled();
    await user.clear(screen.getByLabelText('URL'));
    await user.type(screen.getByLabelText('URL'), 'javascript:alert(1){Enter}');
    expect(dialog).toHaveTextContent('Links must start with https://, http:// or mailto:.');
    await user.clear(screen.getByLabelText('URL'));
    await user.type(screen.getByLabelText('URL'), 'docs.example.com');
    await user.type(screen.getByLabelText('Display text'), 'the docs{Enter}');
    expect(screen.getByLabelText('Message body')).toHaveValue('See [the docs](https://docs.example.com)');

    await user.click(screen.getByRole('button', { name: 'Insert emoji' }));
    await user.type(await screen.findByLabelText('Search emoji', {}, { timeout: 15_000 }), 'thumbs up');
    await user.click(await screen.findByRole('button', { name: 'thumbs up' }));
    expect((screen.getByLabelText('Message body') as HTMLTextAreaElement).value).toMatch(/^See \[the docs\]\(https:\/\/docs\.example\.com\)👍\uFE0F?$/);
    expect(screen.queryByRole('dialog', { name: 'Emoji picker' })).not.toBeInTheDocument();

    const picture = new File(['png'], 'cat.png', { type: 'image/png' });
    const notes = new File(['x'], 'notes.txt', { type: 'text/plain' });
    await userEvent.setup({ applyAccept: false }).upload(screen.getByLabelText('Insert image'), [picture, notes]);
    expect(screen.getByRole('button', { name: 'Remove cat.png' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Remove notes.txt' })).not.toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('Only images can be inserted here.');
  });
});

describe('Draft with Lumo', () => {
  it('puts the draft into the rich body as escaped text, and Clear empties it', async () => {
    useSettingsStore.setState({ composeMode: 'rich', aiSettings: { ...useSettingsStore.getState().aiSettings, enabled: true, disclosureAcknowledged: true, selectedModel: 'm' } });
    ai.draftReply.mockResolvedValue({ ok: true, value: ' No, thanks <script>x()</script>\nBest ' });
    const user = userEvent.setup();
    openPanel();
    const body = await screen.findByLabelText('Message body', {}, { timeout: 15_000 });
    await user.click(screen.getByRole('button', { name: 'Draft with Lumo' }));
    await user.type(screen.getByLabelText('Instruction'), 'decline politely{Enter}');
    await waitFor(() => expect(body.textContent).toContain('No, thanks <script>x()</script>'));
    expect(ai.draftReply).toHaveBeenCalledWith('', 'professional', expect.anything(), expect.objectContaining({ instruction: 'decline politely' }));
    expect(body.querySelector('script')).toBeNull();
    expect(body.querySelectorAll('p')).toHaveLength(2);
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    await waitFor(() => expect(body.textContent).toBe(''));
  });
});

describe('Save as contact', () => {
  it('offers a stranger who gets regular mail as a contact, with the provider of the domain', async () => {
    useAccountsStore.setState({ connectedAccounts: [account('gmail', 'me@gmail.com')] });
    const user = userEvent.setup();
    openPanel();
    await user.type(screen.getByLabelText('To'), 'zed.k@hotmail.com');
    await user.click(screen.getByRole('button', { name: 'Save as contact' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Contact' });
    expect(within(dialog).getByDisplayValue('zed.k')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(useContactsStore.getState().lookupByEmail('zed.k@hotmail.com')).toMatchObject({ name: 'zed.k', channels: [{ provider: 'outlook', email: 'zed.k@hotmail.com' }] });
    expect(screen.getByRole('complementary', { name: 'New Message' })).toBeInTheDocument();
  });
});

describe('AI for a reply', () => {
  it('offers the suggestions for the replied mail and drafts in a chosen tone, each replacing the body', async () => {
    useSettingsStore.setState({ aiSettings: { ...useSettingsStore.getState().aiSettings, enabled: true, disclosureAcknowledged: true, selectedModel: 'm' } });
    ai.suggestReplies.mockResolvedValue({ ok: true, value: ['Sure, see you then'] });
    ai.draftReply.mockResolvedValue({ ok: true, value: 'Hey, works for me!' });
    useInboxStore.getState().setComposeOpen(true, { from: 'Ann <ann@x.io>', subject: 'Re: lunch', body: 'Lunch at noon?' });
    const user = userEvent.setup();
    openPanel();
    await user.click(await screen.findByRole('button', { name: 'Use suggestion: Sure, see you then' }));
    expect(ai.suggestReplies).toHaveBeenCalledWith('Lunch at noon?', expect.anything(), expect.anything());
    expect(screen.getByLabelText('Message body')).toHaveValue('Sure, see you then');
    await user.click(screen.getByRole('button', { name: 'Draft reply...' }));
    await user.click(screen.getByRole('menuitem', { name: 'Casual' }));
    await waitFor(() => expect(screen.getByLabelText('Message body')).toHaveValue('Hey, works for me!'));
    expect(ai.draftReply).toHaveBeenCalledWith('Lunch at noon?', 'casual', expect.anything(), expect.anything());
  });
});

describe('links in rich mode', () => {
  it('insert an anchor at the cursor, with the address as its text when none is given', async () => {
    useSettingsStore.setState({ composeMode: 'rich' });
    const user = userEvent.setup();
    openPanel();
    const body = await screen.findByLabelText('Message body', {}, { timeout: 15_000 });
    for (const [url, text] of [['docs.example.com', 'the docs'], ['https://x.io/a', '']] as const) {
      await user.click(screen.getByRole('button', { name: 'Insert link' }));
      await user.clear(screen.getByLabelText('URL'));
      await user.type(screen.getByLabelText('URL'), url);
      if (text) await user.type(screen.getByLabelText('Display text'), text);
      await user.click(screen.getByRole('button', { name: 'Apply' }));
    }
    const links = Array.from(body.querySelectorAll('a'), (a) => [a.getAttribute('href'), a.textContent]);
    expect(links).toEqual([
      ['https://docs.example.com', 'the docs'],
      ['https://x.io/a', 'https://x.io/a'],
    ]);
  });
});

describe('Apply template...', () => {
  it('sets subject and body; in rich mode the body enters as escaped text', async () => {
    useSettingsStore.setState({ composeMode: 'rich' });
    const user = userEvent.setup();
    openPanel();
    const body = await screen.findByLabelText('Message body', {}, { timeout: 15_000 });
    await user.click(screen.getByRole('button', { name: 'More options' }));
    await user.click(screen.getByRole('menuitem', { name: 'Apply template...' }));
    await user.click(screen.getByRole('menuitem', { name: 'Thanks' }));
    expect(screen.getByLabelText('Subject')).toHaveValue('Thank you');
    await waitFor(() => expect(body.textContent).toBe('<b>Thanks</b> a lotAnn'));
    expect(body.querySelector('b')).toBeNull();
    expect(body.querySelectorAll('p')).toHaveLength(2);
  });
});
