// A fake local model server speaking the parts of the Ollama interface the page uses, on 127.0.0.1.
//
//   GET  /                       "Ollama is running"
//   GET  /api/tags               {models}
//   POST /api/generate           {response} (stream false)
//   POST /v1/chat/completions    JSON, or server-sent events when stream is true
//   POST /api/pull               newline-delimited JSON progress
//
// Streamed bodies are written in small byte chunks that cut lines and UTF-8 sequences, with a pause between
// chunks, so the page's readers meet what a real network delivers. Per path a test can inject a delay before
// the headers, a status code, a 307 to another host or a hang (headers never sent). Every request is logged
// with its method, path and parsed body. Browsers may call it from another loopback origin, so it answers
// CORS preflights for loopback origins (as the real server does by default).
import { createServer } from 'node:http';

const DEFAULT_MODELS = [{ name: 'qwen3.5:4b', size: 2_500_000_000, digest: 'sha256:fake', modified_at: '2026-01-01T00:00:00Z' }];
const LOOPBACK_ORIGIN = /^http:\/\/(?:127\.0\.0\.1|localhost|\[::1\])(?::\d+)?$/;

/**
 * Starts the fake. Options: `port` (0 picks a free one), `chunkBytes` (size of streamed chunks, default 5),
 * `chunkPauseMs` (default 2), `models`, `reply(kind, body)` giving the model's text for 'chat' and 'generate'.
 */
export async function startFakeModelServer(options = {}) {
  const state = {
    models: options.models ?? DEFAULT_MODELS,
    reply: options.reply ?? defaultReply,
    chunkBytes: options.chunkBytes ?? 5,
    chunkPauseMs: options.chunkPauseMs ?? 2,
    faults: new Map(), // path -> {delayMs, status, redirectTo, hang}
    pullHold: null, // {afterStep, released, release} while pulls are held part way
    pullSteps: options.pullSteps ?? [
      { status: 'pulling manifest' },
      { status: 'downloading', total: 1000, completed: 250 },
      { status: 'downloading', total: 1000, completed: 500 },
      { status: 'downloading', total: 1000, completed: 1000 },
      { status: 'success' },
    ],
  };
  const log = [];
  const sockets = new Set();

  const server = createServer(async (req, res) => {
    const origin = req.headers.origin;
    if (origin && LOOPBACK_ORIGIN.test(origin)) {
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Vary', 'Origin');
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { 'Access-Control-Allow-Methods': 'GET, POST', 'Access-Control-Allow-Headers': 'Content-Type' });
      res.end();
      return;
    }
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    const raw = await readBody(req);
    let body = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      body = raw;
    }
    log.push({ method: req.method, path, body, at: Date.now() });

    const fault = state.faults.get(path) ?? {};
    if (fault.hang) return; // headers never come; the client's time limit or abort must end it
    if (fault.delayMs) await sleep(fault.delayMs);
    if (fault.redirectTo) {
      res.writeHead(307, { Location: fault.redirectTo });
      res.end();
      return;
    }
    if (fault.status && fault.status !== 200) {
      res.writeHead(fault.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: 'injected failure' }));
      return;
    }
    await route(req.method, path, body, res);
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });

  async function route(method, path, body, res) {
    if (method === 'GET' && path === '/') return text(res, 'Ollama is running');
    if (method === 'GET' && path === '/api/tags') return json(res, { models: state.models });
    if (method === 'POST' && path === '/api/generate') return json(res, { model: body?.model, response: state.reply('generate', body), done: true });
    if (method === 'POST' && path === '/v1/chat/completions') {
      const content = state.reply('chat', body);
      if (body?.stream !== true) return json(res, { choices: [{ index: 0, message: { role: 'assistant', content } }] });
      const events = pieces(content).map((delta) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: delta } }] })}\n\n`);
      events.push(': keep-alive comment\n\n', 'data: {not json}\n\n', 'data: [DONE]\n\n');
      return stream(res, 'text/event-stream', events.join(''));
    }
    if (method === 'POST' && path === '/api/pull') {
      const lines = state.pullSteps.map((s) => `${JSON.stringify(s)}\n`);
      const hold = state.pullHold;
      const cut = hold ? Math.min(hold.afterStep + 1, lines.length) : lines.length;
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson', 'Cache-Control': 'no-cache' });
      await writeChunks(res, lines.slice(0, cut).join(''));
      if (hold) await hold.released;
      await writeChunks(res, lines.slice(cut).join(''));
      if (!res.destroyed) res.end();
      // A finished pull installs the model, as the real server does.
      if (typeof body?.name === 'string' && !state.models.some((m) => m.name === body.name)) state.models = [...state.models, { name: body.name }];
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('404 page not found');
  }

  async function stream(res, type, payload) {
    res.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-cache' });
    await writeChunks(res, payload);
    if (!res.destroyed) res.end();
  }

  async function writeChunks(res, payload) {
    const bytes = Buffer.from(payload, 'utf8');
    for (let at = 0; at < bytes.length; at += state.chunkBytes) {
      if (res.destroyed) return;
      res.write(bytes.subarray(at, at + state.chunkBytes));
      await sleep(state.chunkPauseMs);
    }
  }

  function releasePull() {
    state.pullHold?.release();
    state.pullHold = null;
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const { port } = server.address();

  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    /** Requests received, oldest first (preflights excluded). */
    log,
    requests: (path) => log.filter((r) => r.path === path),
    /** Injects a fault for one path: {delayMs, status, redirectTo, hang}; `clearFaults` removes them all. */
    setFault: (path, fault) => state.faults.set(path, fault),
    clearFaults: () => {
      state.faults.clear();
      releasePull();
    },
    /**
     * Pulls from now on stop after progress step `afterStep` (0-based) until `releasePull()`, so a test sees the
     * progress however slowly the page gets to it.
     */
    holdPullAfter: (afterStep) => {
      let release;
      const released = new Promise((resolve) => {
        release = resolve;
      });
      state.pullHold = { afterStep, released, release };
    },
    releasePull,
    setModels: (models) => {
      state.models = models;
    },
    setReply: (reply) => {
      state.reply = reply;
    },
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}

/** The default model: echoes which task asked, so tests can tell the calls apart. */
function defaultReply(kind, body) {
  if (kind === 'generate') return 'Sounds good\nThanks!\nLet me check';
  const system = body?.messages?.[0]?.content ?? '';
  if (system.startsWith('Extract action items')) return 'Here you go:\n["Send the report", 42, "Book the room"]\nDone.';
  if (system.startsWith('You are Lumo')) return 'Ann says the budget review moved to Friday — ünïcode ✓ 🎉.';
  return 'A short summary of the message.';
}

/** Splits a text into a few pieces (as a model streams tokens). */
function pieces(content) {
  return content.match(/\S+\s*|\s+/g) ?? [];
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function text(res, body) {
  res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' });
  res.end(body);
}

function json(res, body) {
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(JSON.stringify(body));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
