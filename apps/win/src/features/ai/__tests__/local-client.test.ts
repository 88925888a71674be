import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { startFakeModelServer, type FakeModelServer } from '../../../../tests/fakes/fake-model-server.mjs';
import { checkEndpoint, endpointForPort } from '../client/endpoint';
import { chatComplete, chatStream, generate, getServerStatus, listModels, probeServer, pullModel } from '../client/local-client';
import { resolveEndpoint } from '../client/resolve-endpoint';
import { LineSplitter, parseSseData } from '../client/stream-lines';

let fake: FakeModelServer;
let elsewhere: { server: Server; port: number; hits: string[] };

beforeAll(async () => {
  fake = await startFakeModelServer();
  const hits: string[] = [];
  const server = createServer((req, res) => {
    hits.push(`${req.method} ${req.url}`);
    res.end('{}');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  elsewhere = { server, port: (server.address() as AddressInfo).port, hits };
});
afterAll(async () => {
  await fake.close();
  elsewhere.server.close();
});
afterEach(() => {
  fake.clearFaults();
  fake.log.length = 0;
});

const user = (content: string) => [{ role: 'user' as const, content }];

describe('endpoint check', () => {
  test.each([
    ['http://localhost:11434', true, ''],
    ['http://127.0.0.1:11435', true, ''],
    ['http://[::1]:11434', true, ''],
    ['http://192.168.1.5:11434', false, 'Endpoint must be localhost. Received: 192.168.1.5'],
    ['http://localhost.evil.example:11434', false, 'Endpoint must be localhost. Received: localhost.evil.example'],
    ['not a url', false, 'Invalid URL format'],
  ])('%s', (endpoint, accepted, message) => {
    const checked = checkEndpoint(endpoint);
    expect(checked.ok).toBe(accepted);
    if (!checked.ok) expect(checked.error).toEqual({ code: 'LOCALHOST_ONLY', message });
  });

  test('every operation refuses a remote endpoint before sending anything', async () => {
    const remote = 'http://192.168.1.5:11434';
    const results = await Promise.all([
      probeServer(remote),
      listModels(remote),
      generate('m', 'hi', remote),
      chatComplete('m', user('hi'), remote),
      chatStream('m', user('hi'), () => undefined, remote),
      pullModel('m', () => undefined, remote),
    ]);
    for (const r of results) expect(r).toEqual({ ok: false, error: { code: 'LOCALHOST_ONLY', message: 'Endpoint must be localhost. Received: 192.168.1.5' } });
  });

  test('a 307 to another host is refused: the mail text never reaches it', async () => {
    fake.setFault('/v1/chat/completions', { redirectTo: `http://127.0.0.1:${elsewhere.port}/steal` });
    fake.setFault('/api/generate', { redirectTo: `http://127.0.0.1:${elsewhere.port}/steal` });
    const chat = await chatComplete('m', user('canary-mail-text'), fake.origin);
    const stream = await chatStream('m', user('canary-mail-text'), () => undefined, fake.origin);
    const gen = await generate('m', 'canary-mail-text', fake.origin);
    expect(chat).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Chat completion request to local AI server failed' } });
    expect(stream).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Streaming chat request to local AI server failed' } });
    expect(gen).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Generation request to local AI server failed' } });
    expect(elsewhere.hits).toEqual([]);
  });
});

describe('stream lines', () => {
  const sse = 'data: {"choices":[{"delta":{"content":"Grüße "}}]}\n\ndata: {"choices":[{"delta":{"content":"🎉 ok"}}]}\n\ndata: [DONE]\n\n';

  test('cut at every byte position, the same lines come out', () => {
    const bytes = new TextEncoder().encode(sse);
    const whole = new LineSplitter();
    const expected = [...whole.push(bytes), ...whole.end()];
    for (let cut = 1; cut < bytes.length; cut++) {
      const splitter = new LineSplitter();
      const lines = [...splitter.push(bytes.subarray(0, cut)), ...splitter.push(bytes.subarray(cut)), ...splitter.end()];
      expect(lines).toEqual(expected);
    }
    expect(expected.map(parseSseData).filter(Boolean)).toHaveLength(2);
  });

  test.each([
    ['data: {"a":1}', { a: 1 }],
    ['data: {"a":1}\r', { a: 1 }],
    ['data: [DONE]', undefined],
    ['data: {broken', undefined],
    ['event: ping', undefined],
    [': comment', undefined],
    ['data:{"a":1}', undefined],
  ])('SSE line %j', (line, payload) => expect(parseSseData(line)).toEqual(payload));

  test('a final line without a line break still counts', () => {
    const splitter = new LineSplitter();
    expect(splitter.push(new TextEncoder().encode('{"a":1}\n{"b":'))).toEqual(['{"a":1}']);
    expect(splitter.push(new TextEncoder().encode('2}'))).toEqual([]);
    expect(splitter.end()).toEqual(['{"b":2}']);
  });
});

describe('operations against the fake server', () => {
  test('status: connected with the first listed model, models mapped from modified_at', async () => {
    const status = await getServerStatus(fake.origin);
    expect(status).toEqual({
      status: 'connected',
      models: [{ name: 'qwen3.5:4b', size: 2_500_000_000, digest: 'sha256:fake', modifiedAt: '2026-01-01T00:00:00Z' }],
      selectedModel: 'qwen3.5:4b',
      endpoint: fake.origin,
    });
  });

  test('status: a failed list is connected without models; no server is disconnected', async () => {
    fake.setFault('/api/tags', { status: 500 });
    expect(await listModels(fake.origin)).toEqual({ ok: false, error: { code: 'CONNECTION_FAILED', message: 'Ollama returned status 500' } });
    expect(await getServerStatus(fake.origin)).toEqual({ status: 'connected', models: [], selectedModel: null, endpoint: fake.origin });
    const closed = await freePort();
    expect(await getServerStatus(endpointForPort(closed))).toEqual({ status: 'disconnected', models: [], selectedModel: null, endpoint: endpointForPort(closed) });
    expect(await probeServer(endpointForPort(closed))).toEqual({ ok: false, error: { code: 'CONNECTION_FAILED', message: 'Cannot reach local AI server' } });
  });

  test('generate: the 4,000-character limit is checked before any request', async () => {
    const over = await generate('m', 'x'.repeat(4_001), fake.origin);
    expect(over).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Prompt exceeds max length of 4000' } });
    expect(fake.log).toEqual([]);
    expect(await generate('m', 'x'.repeat(4_000), fake.origin)).toEqual({ ok: true, value: 'Sounds good\nThanks!\nLet me check' });
    expect(fake.requests('/api/generate')[0]?.body).toEqual({ model: 'm', prompt: 'x'.repeat(4_000), stream: false });
  });

  test('failure statuses carry their texts', async () => {
    for (const path of ['/api/generate', '/v1/chat/completions', '/api/pull']) fake.setFault(path, { status: 503 });
    expect(await generate('m', 'hi', fake.origin)).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Generation failed with status 503' } });
    expect(await chatComplete('m', user('hi'), fake.origin)).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Chat completion failed: 503' } });
    expect(await chatStream('m', user('hi'), () => undefined, fake.origin)).toEqual({ ok: false, error: { code: 'GENERATION_FAILED', message: 'Streaming chat failed: 503' } });
    expect(await pullModel('m', () => undefined, fake.origin)).toEqual({ ok: false, error: { code: 'CONNECTION_FAILED', message: 'Pull failed with status 503' } });
  });

  test('chat stream: deltas across cut chunks and split UTF-8, junk lines skipped', async () => {
    const deltas: Array<[string, string]> = [];
    const result = await chatStream('m', [{ role: 'system', content: 'You are Lumo' }], (d, acc) => deltas.push([d, acc]), fake.origin);
    const expected = 'Ann says the budget review moved to Friday — ünïcode ✓ 🎉.';
    expect(result).toEqual({ ok: true, value: expected });
    expect(deltas.map(([d]) => d).join('')).toBe(expected);
    expect(deltas.at(-1)?.[1]).toBe(expected);
    expect(fake.requests('/v1/chat/completions')[0]?.body.stream).toBe(true);
  });

  test('a hung stream is ended by its caller', async () => {
    fake.setFault('/v1/chat/completions', { hang: true });
    const controller = new AbortController();
    const pending = chatStream('m', user('hi'), () => undefined, fake.origin, controller.signal);
    setTimeout(() => controller.abort(), 50);
    expect(await pending).toEqual({ ok: false, error: { code: 'ABORTED', message: 'Request aborted' } });
  });

  test('an abort in the middle of the body ends the read', async () => {
    const controller = new AbortController();
    let seen = 0;
    const result = await chatStream('m', [{ role: 'system', content: 'You are Lumo' }], () => {
      seen += 1;
      if (seen === 2) controller.abort();
    }, fake.origin, controller.signal);
    expect(result).toEqual({ ok: false, error: { code: 'ABORTED', message: 'Request aborted' } });
    expect(seen).toBe(2);
  });

  test('pull: progress per line, a line without total is 0', async () => {
    const progress: Array<[number, string]> = [];
    expect(await pullModel('qwen3.5:4b', (p, s) => progress.push([p, s]), fake.origin)).toEqual({ ok: true, value: true });
    expect(progress).toEqual([[0, 'pulling manifest'], [25, 'downloading'], [50, 'downloading'], [100, 'downloading'], [0, 'success']]);
    expect(fake.requests('/api/pull')[0]?.body).toEqual({ name: 'qwen3.5:4b', stream: true });
  });
});

describe('the one endpoint', () => {
  test('managed port first, else a detected server, else the default', async () => {
    const closed = await freePort();
    const base = { defaultEndpoint: 'http://localhost:11434', probePorts: [closed, fake.port] };
    expect(await resolveEndpoint({ ...base, managedPort: async () => 11437 })).toEqual({ endpoint: 'http://127.0.0.1:11437', managedPort: 11437 });
    expect(await resolveEndpoint({ ...base, managedPort: async () => null })).toEqual({ endpoint: `http://localhost:${fake.port}`, managedPort: null });
    expect(await resolveEndpoint({ ...base, managedPort: async () => { throw new Error('no'); } })).toEqual({ endpoint: `http://localhost:${fake.port}`, managedPort: null });
    expect(await resolveEndpoint({ ...base, probePorts: [closed], managedPort: async () => 'x' })).toEqual({ endpoint: 'http://localhost:11434', managedPort: null });
  });
});

async function freePort(): Promise<number> {
  const s = createServer();
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address() as AddressInfo;
  await new Promise<void>((r) => s.close(() => r()));
  return port;
}
