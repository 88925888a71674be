import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startFakeModelServer, type FakeModelServer } from '../../../../tests/fakes/fake-model-server.mjs';
import { err, ok } from '../../../lib/result';
import { useInboxStore } from '../../../stores/inbox-store';
import { SETTINGS_DEFAULTS, useSettingsStore } from '../../../stores/settings-store';
import { inboxMessage } from '../../../testing/fixtures';
import { catchMeUp, makeIdleSummary, NO_UNREAD_TEXT } from '../digests/digests';
import { AiQueue } from '../queue/ai-queue';
import { enableAi } from '../tasks/ai-gate';

let fake: FakeModelServer;
beforeAll(async () => {
  fake = await startFakeModelServer();
});
afterAll(() => fake.close());

describe('digests', () => {
  const now = () => 10_000_000;
  beforeEach(() => {
    fake.log.length = 0;
    fake.setReply(() => ' Two things need you. ');
    useSettingsStore.setState({
      ...SETTINGS_DEFAULTS,
      aiSettings: enableAi('qwen3.5:4b'),
      aiStatus: { status: 'connected', models: [], selectedModel: null, endpoint: fake.origin },
      ollamaSetup: { state: 'ready', progress: 0, progressStatus: '', errorMessage: '' },
    });
    useInboxStore.getState().setMessages([
      inboxMessage({ id: 'a', from: 'Ann', subject: 'Budget', snippet: 'Numbers inside', timestamp: 5 }),
      inboxMessage({ id: 'b', from: 'Bob', subject: 'Trip', snippet: 'Flights', timestamp: 9 }),
      inboxMessage({ id: 'c', from: 'Cat', subject: 'Read', snippet: 'x', timestamp: 7, isRead: true }),
      inboxMessage({ id: 'd', from: 'Dan', subject: 'Spam', snippet: 'x', timestamp: 8, isSpam: true }),
    ]);
  });
  const prompt = () => fake.requests('/v1/chat/completions').at(-1)?.body;

  test('idle summary: unread inbox mail newest first, the default model when the status chose none', async () => {
    await makeIdleSummary(now);
    expect(prompt().model).toBe('qwen3.5:4b');
    expect(prompt().messages[1].content).toBe(
      'You have 2 unread emails. Summarize what needs attention:\n\n1. From: Bob | Subject: Trip | Flights\n2. From: Ann | Subject: Budget | Numbers inside',
    );
    expect(useSettingsStore.getState().idleSummary).toEqual({ text: 'Two things need you.', generatedAt: 10_000_000, dismissed: false });
    await makeIdleSummary(now); // a fresh undismissed summary is kept
    expect(fake.requests('/v1/chat/completions')).toHaveLength(1);
  });

  test('idle summary needs two unread messages and a ready set-up', async () => {
    useInboxStore.getState().markAsRead('a');
    await makeIdleSummary(now);
    useInboxStore.getState().setMessages([inboxMessage({ id: 'x' }), inboxMessage({ id: 'y' })]);
    useSettingsStore.getState().setOllamaSetup({ state: 'no_model', progress: 0, progressStatus: '', errorMessage: '' });
    await makeIdleSummary(now);
    expect(fake.log).toEqual([]);
    expect(useSettingsStore.getState().idleSummary).toBeNull();
  });

  test('catch me up: by priority score, or "No unread messages to summarize."', async () => {
    useInboxStore.getState().setPriorityScore('a', 9);
    await catchMeUp(now);
    expect(prompt().messages[1].content).toBe(
      'Summarize the 2 most important unread emails. Be concise (3-5 sentences):\n\n1. From: Ann | Subject: Budget | Numbers inside\n2. From: Bob | Subject: Trip | Flights',
    );
    expect(useSettingsStore.getState()).toMatchObject({ isCatchingUp: false, catchMeUp: { text: 'Two things need you.', dismissed: false } });
    useInboxStore.getState().setMessages([]);
    await catchMeUp(now);
    expect(useSettingsStore.getState().catchMeUp?.text).toBe(NO_UNREAD_TEXT);
  });

  test('a failed digest leaves the previous one in place', async () => {
    useSettingsStore.getState().setCatchMeUp({ text: 'old', generatedAt: 1, dismissed: false });
    fake.setFault('/v1/chat/completions', { status: 500 });
    await catchMeUp(now);
    fake.clearFaults();
    expect(useSettingsStore.getState().catchMeUp?.text).toBe('old');
  });
});

describe('AI queue', () => {
  test('one message at a time, in order; failures give null and []; topic tags from the text', async () => {
    const events: string[] = [];
    let active = 0;
    const task = (kind: string) => async (input: string) => {
      active += 1;
      expect(active).toBeLessThanOrEqual(2); // the two calls of one message, never two messages
      events.push(`${kind}:${input.split('\n')[0]}`);
      await new Promise((r) => setTimeout(r, 5));
      active -= 1;
      if (input.includes('broken')) return err('GENERATION_FAILED', 'x');
      return kind === 'sum' ? ok(`summary of ${input.length}`) : ok(['do it']);
    };
    const queue = new AiQueue({ generateSummary: task('sum') as never, extractActionItems: task('act') as never }, () => 42);
    const first = queue.processMessage('m1', 'Please pay the invoice', 'Invoice');
    const second = queue.processMessage('m2', 'broken', '');
    expect(queue.queuedCount).toBe(1);
    expect(await first).toEqual({ messageId: 'm1', summary: 'summary of 40', actionItems: ['do it'], topicTags: ['finance'], processedAt: 42 });
    expect(await second).toEqual({ messageId: 'm2', summary: null, actionItems: [], topicTags: [], processedAt: 42 });
    expect(events).toEqual(['sum:Subject: Invoice', 'act:Subject: Invoice', 'sum:broken', 'act:broken']);
    expect(queue.isProcessing).toBe(false);
  });
});
