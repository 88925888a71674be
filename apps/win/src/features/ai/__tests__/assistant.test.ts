import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startFakeModelServer, type FakeModelServer } from '../../../../tests/fakes/fake-model-server.mjs';
import { useInboxStore } from '../../../stores/inbox-store';
import { SETTINGS_DEFAULTS, useSettingsStore } from '../../../stores/settings-store';
import { inboxMessage } from '../../../testing/fixtures';
import { AnswerCache, cacheKey } from '../assistant/answer-cache';
import { askLumo, clearResponse, useAssistantStore, type AssistantResponse } from '../assistant/assistant-store';
import { excerptOf } from '../assistant/excerpts';
import { searchKeywords, isFollowUp } from '../assistant/query-words';
import type { EngineState } from '../engine/engine';

let fake: FakeModelServer;
let product: { server: Server; origin: string; bodies: unknown[]; answer: { status: number; events: string[] } };
let clock = 0;

const ready: EngineState = { aiAvailable: true, aiStatus: 'ready', backend: 'ollama', modelName: 'qwen3.5:4b', downloadProgress: null };
const off: EngineState = { ...ready, aiAvailable: false, aiStatus: 'unavailable', backend: 'none', modelName: '' };
const deps = (engine = ready) => ({ engine: () => engine, serverUrl: product.origin });
const chats = () => fake.requests('/v1/chat/completions');

beforeAll(async () => {
  fake = await startFakeModelServer();
  const bodies: unknown[] = [];
  const answer = { status: 200, events: ['data: {"text":"Split-channel "}\n\n', 'data: {"text":"mail splits "}\n\ndata: {"text":"each message."}\n\n'] };
  const server = createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      bodies.push({ path: req.url, body: JSON.parse(raw) });
      res.writeHead(answer.status, { 'Content-Type': 'text/event-stream' });
      for (const e of answer.status === 200 ? answer.events : []) res.write(e);
      res.end();
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  product = { server, origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, bodies, answer };
});
afterAll(async () => {
  await fake.close();
  product.server.close();
});
beforeEach(() => {
  clock = 1_000_000;
  clearResponse();
  useAssistantStore.setState({ cache: new AnswerCache<AssistantResponse>(() => clock) });
  useSettingsStore.setState({ ...SETTINGS_DEFAULTS, aiStatus: { status: 'connected', models: [], selectedModel: 'qwen3.5:4b', endpoint: fake.origin } });
  useInboxStore.getState().setMessages([
    inboxMessage({ id: 'm1', from: 'Ann Lee', subject: 'Budget review', snippet: 'The budget review moved to Friday', timestamp: 3 }),
    inboxMessage({ id: 'm2', from: 'Lawyer Bob', subject: 'Contract budget', snippet: 'Budget for the contract attached', timestamp: 2 }),
    inboxMessage({ id: 'm3', from: 'Cat', subject: 'Lunch', snippet: 'Pizza?', timestamp: 1 }),
  ]);
  fake.log.length = 0;
  fake.clearFaults();
  fake.setReply(() => 'Ann moved the budget review to Friday.');
  product.bodies.length = 0;
  product.answer.status = 200;
});
afterEach(() => clearResponse());

const response = () => useAssistantStore.getState().lastResponse;

describe('answer cache', () => {
  test('key ignores case, order and spacing', () => {
    expect(cacheKey('  Budget  ann Review ')).toBe(cacheKey('review budget ANN'));
  });

  test('holds 50 entries, drops the oldest, a hit becomes newest, 15 minutes of freshness', () => {
    let now = 0;
    const cache = new AnswerCache<number>(() => now);
    for (let i = 0; i < 50; i++) cache.set(`k${i}`, i);
    expect(cache.get('k0')).toBe(0); // k0 is now the newest; k1 the oldest
    cache.set('k50', 50);
    expect(cache.size).toBe(50);
    expect(cache.get('k1')).toBeUndefined();
    expect(cache.get('k0')).toBe(0);
    now = 900_000;
    expect(cache.get('k2')).toBe(2);
    now = 900_001;
    expect(cache.get('k3')).toBeUndefined();
    expect(cache.size).toBe(49);
  });
});

describe('question reading', () => {
  test.each([
    ['please find the emails from Ann about the budget', 'Ann budget'],
    ['show me my inbox', 'show me my inbox'],
    ['When is the budget review?', 'When budget review?'],
  ])('keywords of %j', (q, k) => expect(searchKeywords(q)).toBe(k));

  test('follow-up markers', () => {
    expect(isFollowUp('Anything else from the lawyer')).toBe(true);
    expect(isFollowUp('budget review')).toBe(false);
  });

  test('excerpt: html tags blanked, white space collapsed, body cut to 600 characters', () => {
    const m = inboxMessage({ id: 'h', from: 'Ann', subject: 'S' });
    m.raw = { ...(m.raw as object), body: `<p>Hello</p>\n\n<b>there</b>${'x'.repeat(700)}`, contentType: 'text/html' } as typeof m.raw;
    const excerpt = excerptOf(m);
    expect(excerpt.startsWith('From: Ann\nSubject: S\nHello there')).toBe(true);
    expect(excerpt.split('\n')[2]).toHaveLength(603);
  });
});

describe('askLumo', () => {
  test('a mail question is answered by the local model, streamed, with its sources; the same question again comes from the cache', async () => {
    const seen: string[] = [];
    const stop = useAssistantStore.subscribe((s) => s.lastResponse?.isStreaming && seen.push(s.lastResponse.text));
    await askLumo('what did Ann say about the budget review', deps());
    stop();
    expect(response()).toEqual({ text: 'Ann moved the budget review to Friday.', source: 'local', sourceMessages: [expect.objectContaining({ id: 'm1' })] });
    expect(seen.at(-1)).toBe('Ann moved the budget review to Friday.');
    expect(seen.length).toBeGreaterThan(2);
    const sent = chats()[0]?.body.messages[1].content as string;
    expect(sent).toBe('Question: what did Ann say about the budget review\n\nEmails:\nFrom: Ann Lee\nSubject: Budget review\nThe budget review moved to Friday');
    expect(useAssistantStore.getState().lastIntent).toBe('message_search');

    await askLumo('the budget review what did say about Ann', deps());
    expect(chats()).toHaveLength(1);
    expect(response()?.text).toBe('Ann moved the budget review to Friday.');

    clock += 900_001;
    await askLumo('what did Ann say about the budget review', deps());
    expect(chats()).toHaveLength(2);
  });

  test('a follow-up searches with the previous keywords in front, carries the previous answer, and skips the cache', async () => {
    await askLumo('budget', deps());
    fake.setReply(() => 'Bob sent the contract budget.');
    await askLumo('anything else from the lawyer', deps());
    const sent = chats()[1]?.body.messages[1].content as string;
    expect(sent.startsWith('Question: Previously you answered: "Ann moved the budget review to Friday." Now the user asks: anything else from the lawyer\n\nEmails:\n')).toBe(true);
    expect(sent).toContain('From: Lawyer Bob');
    await askLumo('anything else from the lawyer', deps());
    expect(chats()).toHaveLength(3);
  });

  test('model server down: the count of matches and at most 5 sources; nothing found says so', async () => {
    useInboxStore.getState().setMessages(Array.from({ length: 8 }, (_, i) => inboxMessage({ id: `b${i}`, subject: `Budget item${i}`, timestamp: i })));
    fake.setFault('/v1/chat/completions', { status: 500 });
    await askLumo('budget', deps());
    expect(response()?.text).toBe('Found 8 matching message(s).');
    expect(response()?.sourceMessages).toHaveLength(5);
    await askLumo('zebra crossing', deps());
    expect(response()).toEqual({ text: 'No matching messages found.', source: 'local', sourceMessages: [] });
    await askLumo('budget item3', deps(off));
    expect(response()?.text).toBe('Found 1 matching message(s).');
  });

  test('a product question sends only the question text to the help service and streams its answer', async () => {
    await askLumo('what is dorv', deps());
    expect(product.bodies).toEqual([{ path: '/lumo/chat', body: { messages: [{ role: 'user', content: 'what is dorv' }] } }]);
    expect(response()).toEqual({ text: 'Split-channel mail splits each message.', source: 'cloud' });
    expect(fake.log).toEqual([]);
  });

  test.each([
    [429, 'Too many requests. Please wait a moment.'],
    [501, 'Product help is not available right now.'],
    [500, 'Having trouble connecting. Please try again.'],
  ])('help service status %i', async (status, text) => {
    product.answer.status = status;
    await askLumo('how do I add another account', deps());
    expect(response()).toEqual({ text, source: 'cloud' });
  });

  test('clear stops an answer in flight and forgets the conversation', async () => {
    fake.setFault('/v1/chat/completions', { hang: true });
    const pending = askLumo('budget review', deps());
    await new Promise((r) => setTimeout(r, 50));
    clearResponse();
    await pending;
    expect(useAssistantStore.getState()).toMatchObject({ lastResponse: null, isProcessing: false, memory: null });
  });
});
