import { configure, screen, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { startFakeModelServer, type FakeModelServer } from '../../../../tests/fakes/fake-model-server.mjs';
import { useInboxStore } from '../../../stores/inbox-store';
import { DEFAULT_AI_SETTINGS, SETTINGS_DEFAULTS, useSettingsStore } from '../../../stores/settings-store';
import { fakeBridge } from '../../../testing/fake-bridge';
import { inboxMessage } from '../../../testing/fixtures';
import { renderWithProviders } from '../../../testing/render';
import { AnswerCache } from '../assistant/answer-cache';
import { clearResponse, useAssistantStore } from '../assistant/assistant-store';
import { AiReplyBar, AiSettingsSection, AssistantPanel, CatchMeUpBanner, SummaryButton } from '../index';
import { useModelSetupStore } from '../setup/setup-store';
import { enableAi } from '../tasks/ai-gate';

// Real HTTP to the fake model server: on a loaded machine an answer may take more than a second.
configure({ asyncUtilTimeout: 15_000 });

let fake: FakeModelServer;
const HOSTILE = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> **bold**';

beforeAll(async () => {
  fake = await startFakeModelServer();
});
afterAll(() => fake.close());
beforeEach(() => {
  clearResponse();
  useAssistantStore.setState({ cache: new AnswerCache() });
  useSettingsStore.setState({
    ...SETTINGS_DEFAULTS,
    aiSettings: enableAi('qwen3.5:4b'),
    aiStatus: { status: 'connected', models: [{ name: 'qwen3.5:4b' }], selectedModel: 'qwen3.5:4b', endpoint: fake.origin },
  });
  useInboxStore.getState().setMessages([inboxMessage({ id: 'm1', from: 'Ann Lee', subject: 'Budget review', snippet: 'Moved to Friday' })]);
  fake.log.length = 0;
  fake.clearFaults();
  fake.setReply(() => HOSTILE);
});

describe('assistant panel', () => {
  test('answers about mail from the local model and shows model output as text only', async () => {
    const scriptsBefore = document.scripts.length;
    const { user } = renderWithProviders(<AssistantPanel />);
    await user.type(screen.getByRole('textbox', { name: 'Ask Lumo' }), 'budget review');
    await user.click(screen.getByRole('button', { name: 'Ask' }));
    const answer = await screen.findByRole('article', { name: 'Lumo answer' });
    await waitFor(() => expect(answer).toHaveAttribute('aria-busy', 'false'));
    expect(answer).toHaveTextContent(HOSTILE);
    expect(answer.querySelector('img, script, strong')).toBeNull();
    expect(screen.getByRole('list', { name: 'Source messages' })).toHaveTextContent('Ann Lee — Budget review');
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();

    await user.click(screen.getByRole('button', { name: 'Voice mode' }));
    expect(screen.getByRole('status')).toHaveTextContent('Voice mode is not available right now.');
    expect(document.scripts.length).toBe(scriptsBefore);

    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.queryByRole('article', { name: 'Lumo answer' })).toBeNull();
  });
});

describe('summary button', () => {
  test('summarises the message on the local model; hidden without an engine', async () => {
    fake.setReply(() => ' Friday it is. ');
    const { user, unmount } = renderWithProviders(<SummaryButton subject="Budget review" text="Moved to Friday" />);
    await user.click(screen.getByRole('button', { name: 'Summarize' }));
    expect(await screen.findByLabelText('AI summary')).toHaveTextContent('Friday it is.');
    expect(fake.requests('/v1/chat/completions')[0]?.body.messages[1].content).toBe('Subject: Budget review\n\nMoved to Friday');
    unmount();
    useSettingsStore.getState().setAiSettings({ enabled: false });
    renderWithProviders(<SummaryButton subject="s" text="t" />);
    expect(screen.queryByRole('button', { name: 'Summarize' })).toBeNull();
  });
});

describe('AI reply bar', () => {
  test('quick replies, AI suggestions and a draft reach the chosen-text callback', async () => {
    fake.setReply(() => 'Sure thing\nOn it\nThanks');
    const onChoose = vi.fn();
    const { user } = renderWithProviders(<AiReplyBar sender="ann@example.com" body="Can you send the report?" onChoose={onChoose} />);
    await user.click(screen.getByRole('button', { name: 'Thanks!' }));
    await user.click(screen.getByRole('button', { name: 'AI Suggest' }));
    await user.click(await screen.findByRole('button', { name: 'On it' }));
    fake.setReply(() => '  Here is the report.  ');
    await user.click(screen.getByRole('button', { name: 'Professional' }));
    await waitFor(() => expect(onChoose).toHaveBeenCalledTimes(3));
    expect(onChoose.mock.calls).toEqual([['Thanks!'], ['On it'], ['Here is the report.']]);
  });

  test('no bar for automated senders or with AI off', () => {
    const { unmount } = renderWithProviders(<AiReplyBar sender="no-reply@shop.example" body="x" onChoose={() => undefined} />);
    expect(screen.queryByRole('group', { name: 'AI reply bar' })).toBeNull();
    unmount();
    useSettingsStore.getState().setAiSettings({ enabled: false });
    renderWithProviders(<AiReplyBar sender="ann@example.com" body="x" onChoose={() => undefined} />);
    expect(screen.queryByRole('group', { name: 'AI reply bar' })).toBeNull();
  });
});

describe('AI settings section', () => {
  test('first switch-on asks for the disclosure; after "Accept & Enable" off and on needs no dialog', async () => {
    useSettingsStore.setState({ aiSettings: DEFAULT_AI_SETTINGS });
    fakeBridge.answer('get_managed_ollama_port', fake.port);
    useModelSetupStore.setState({ started: true });
    const { user } = renderWithProviders(<AiSettingsSection />);
    const toggle = screen.getByRole('switch', { name: 'Enable AI-powered search' });
    await user.click(toggle);
    const dialog = await screen.findByRole('dialog', { name: 'Enable AI-Powered Search' });
    expect(dialog).toHaveTextContent('Your messages never leave your device — not even for AI.');
    await user.click(screen.getByRole('button', { name: 'Accept & Enable' }));
    expect(useSettingsStore.getState().aiSettings).toMatchObject({ enabled: true, disclosureAcknowledged: true, selectedModel: 'qwen3.5:4b' });
    await user.click(toggle);
    expect(useSettingsStore.getState().aiSettings.enabled).toBe(false);
    await user.click(toggle);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useSettingsStore.getState().aiSettings.enabled).toBe(true);
    await screen.findByText('Ollama connected · qwen3.5:4b');
  });

  test('with AI on, each feature switch and model field sets its own setting; off, only the guarantee remains', async () => {
    fakeBridge.answer('get_managed_ollama_port', fake.port);
    const { user } = renderWithProviders(<AiSettingsSection />);
    expect(screen.getByRole('note', { name: 'Security guarantee' })).toHaveTextContent('Message content is never sent to any server — not even ours.');
    await user.click(screen.getByRole('switch', { name: 'Semantic search' }));
    await user.click(screen.getByRole('switch', { name: 'Auto-summarize messages' }));
    await user.selectOptions(screen.getByRole('combobox', { name: 'Embedding model' }), 'qwen3.5:4b');
    await user.selectOptions(screen.getByRole('combobox', { name: 'Generation model' }), 'Auto-detect');
    expect(useSettingsStore.getState().aiSettings).toMatchObject({
      semanticSearchEnabled: true,
      autoSummarize: false,
      enhancedEntityExtraction: true,
      selectedEmbeddingModel: 'qwen3.5:4b',
      selectedModel: null,
    });
    await user.click(screen.getByRole('switch', { name: 'Enable AI-powered search' }));
    expect(screen.queryByRole('switch', { name: 'Semantic search' })).toBeNull();
    expect(screen.getByRole('note', { name: 'Security guarantee' })).toBeInTheDocument();
  });
});

test('catch-me-up banner toggles the priority filter and dismisses', async () => {
  useSettingsStore.getState().setCatchMeUp({ text: 'Three things.', generatedAt: 1, dismissed: false });
  const { user } = renderWithProviders(<CatchMeUpBanner />);
  expect(screen.getByRole('region', { name: 'AI catch me up summary' })).toHaveTextContent("Here's what you missedThree things.");
  await user.click(screen.getByRole('button', { name: 'Show priority only' }));
  expect(useInboxStore.getState().showPriorityOnly).toBe(true);
  await user.click(screen.getByRole('button', { name: 'Dismiss summary' }));
  expect(screen.queryByRole('region', { name: 'AI catch me up summary' })).toBeNull();
});

describe('writing style', () => {
  test('too few sent mails is refused; enough are sampled locally and the description becomes the profile', async () => {
    fakeBridge.answer('get_sent_email_bodies', [{ id: '1', body: 'Hi', timestamp: 1 }]);
    fakeBridge.answer('get_managed_ollama_port', fake.port);
    fake.setReply(() => 'Brief and warm.');
    const { user } = renderWithProviders(<AiSettingsSection />);
    await user.click(screen.getByRole('button', { name: 'Analyze my writing style' }));
    expect(await screen.findByText('Need at least 5 sent emails for analysis (found 1)')).toBeInTheDocument();
    expect(fakeBridge.callsOf('get_sent_email_bodies')).toEqual([{ limit: 50 }]);

    fakeBridge.answer('get_sent_email_bodies', Array.from({ length: 20 }, (_, i) => ({ id: String(i), body: `${i}`.padEnd(600, 'x'), timestamp: i })));
    await user.click(screen.getByRole('button', { name: 'Analyze my writing style' }));
    await screen.findByText('Writing style analyzed');
    expect(screen.getByText('Brief and warm.')).toBeInTheDocument();
    const sample = fake.requests('/v1/chat/completions').at(-1)?.body.messages[1].content as string;
    expect(sample.startsWith(`Analyze the writing style from these email samples:\n\n0${'x'.repeat(499)}\n---\n1`)).toBe(true);
    expect(sample).toHaveLength('Analyze the writing style from these email samples:\n\n'.length + 4_000);
    await user.click(screen.getByRole('button', { name: 'Reset' }));
    expect(useSettingsStore.getState().aiToneProfile).toBeNull();
  });
});
