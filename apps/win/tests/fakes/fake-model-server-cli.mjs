#!/usr/bin/env node
// The fake model server as a program, started the way the desktop program starts its managed model server:
// `serve` with OLLAMA_HOST=127.0.0.1:{port}. FAKE_MODEL_MODELS lists the installed models (comma-separated,
// empty for none); FAKE_MODEL_LOG names a file that receives one JSON line per request.
import { appendFileSync } from 'node:fs';
import { startFakeModelServer } from './fake-model-server.mjs';

const host = process.env.OLLAMA_HOST ?? '';
const match = /^127\.0\.0\.1:(\d+)$/.exec(host);
if (process.argv[2] !== 'serve' || !match) {
  console.error('usage: OLLAMA_HOST=127.0.0.1:{port} fake-model-server-cli.mjs serve');
  process.exit(2);
}
const names = (process.env.FAKE_MODEL_MODELS ?? 'qwen3.5:4b').split(',').filter(Boolean);
const server = await startFakeModelServer({
  port: Number(match[1]),
  models: names.map((name) => ({ name })),
  chunkPauseMs: Number(process.env.FAKE_MODEL_CHUNK_PAUSE_MS ?? 2),
  // The assistant's answer names the first sender of its excerpts: proof that it read the synced mail.
  reply: (kind, body) => {
    const system = body?.messages?.[0]?.content ?? '';
    if (kind !== 'chat' || !system.startsWith('You are Lumo')) return 'A short summary of the message.';
    const from = /From: ([^\n]+)/.exec(body?.messages?.[1]?.content ?? '')?.[1] ?? 'nobody';
    return `The latest message from ${from} is about your question.`;
  },
}).catch((e) => {
  console.error(`fake model server: ${e.message}`);
  process.exit(5);
});
const logFile = process.env.FAKE_MODEL_LOG;
if (logFile) {
  const push = server.log.push.bind(server.log);
  server.log.push = (...entries) => {
    for (const e of entries) appendFileSync(logFile, `${JSON.stringify(e)}\n`);
    return push(...entries);
  };
}
const stop = () => server.close().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
