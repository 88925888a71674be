import { err, ok, type Result } from '../../../lib/result';
import { DEFAULT_ENDPOINT, PROBE_PORTS, withPort } from './endpoint';
import { ABORTED, localRequest, requestFailure } from './local-request';
import { parseJsonLine, parseSseData, readLines } from './stream-lines';

/** Client for a local model server speaking the Ollama interface; every operation returns a result record. */

export const PROBE_TIMEOUT_MS = 3_000;
export const GENERATION_TIMEOUT_MS = 30_000;
export const PULL_TIMEOUT_MS = 600_000;
export const MAX_PROMPT_CHARS = 4_000;
/** Bound on a streamed answer kept in memory; a server that never stops is cut here. */
export const MAX_STREAMED_CHARS = 200_000;

export type ModelEntry = { name: string; size: number; digest: string; modifiedAt: string };
export type ChatMessage = { role: 'system' | 'user'; content: string };
export type AiStatus = {
  status: 'connected' | 'disconnected';
  models: ModelEntry[];
  /** The first model the server lists, or null. */
  selectedModel: string | null;
  endpoint: string;
};

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isSuccess = (status: number) => status >= 200 && status < 300;

/** A failure while reading a body: the caller's abort stays an abort, anything else is the operation's text. */
const afterResponse = <T>(signal: AbortSignal | undefined, code: string, message: string): Result<T> =>
  signal?.aborted ? err(ABORTED, 'Request aborted') : err(code, message);

export async function probeServer(endpoint = DEFAULT_ENDPOINT, signal?: AbortSignal): Promise<Result<boolean>> {
  const reply = await localRequest(endpoint, '/', { timeoutMs: PROBE_TIMEOUT_MS, signal });
  if (!reply.ok) return requestFailure(reply.error, 'CONNECTION_FAILED', 'Cannot reach local AI server');
  reply.value.abort(); // only the status matters
  return ok(isSuccess(reply.value.response.status));
}

function parseModel(v: unknown): ModelEntry | null {
  if (!isObj(v) || typeof v.name !== 'string' || v.name === '') return null;
  return {
    name: v.name,
    size: typeof v.size === 'number' ? v.size : 0,
    digest: typeof v.digest === 'string' ? v.digest : '',
    modifiedAt: typeof v.modified_at === 'string' ? v.modified_at : '',
  };
}

export async function listModels(endpoint = DEFAULT_ENDPOINT, signal?: AbortSignal): Promise<Result<ModelEntry[]>> {
  const failed = 'Failed to list models from local AI server';
  const reply = await localRequest(endpoint, '/api/tags', { timeoutMs: PROBE_TIMEOUT_MS, timeoutCoversBody: true, signal });
  if (!reply.ok) return requestFailure(reply.error, 'CONNECTION_FAILED', failed);
  const { response, done } = reply.value;
  try {
    if (!isSuccess(response.status)) return err('CONNECTION_FAILED', `Ollama returned status ${response.status}`);
    const body: unknown = await response.json();
    const models = isObj(body) && Array.isArray(body.models) ? body.models : [];
    return ok(models.map(parseModel).filter((m): m is ModelEntry => m !== null));
  } catch {
    return afterResponse(signal, 'CONNECTION_FAILED', failed);
  } finally {
    done();
  }
}

export async function generate(model: string, prompt: string, endpoint = DEFAULT_ENDPOINT, signal?: AbortSignal): Promise<Result<string>> {
  if (prompt.length > MAX_PROMPT_CHARS) return err('GENERATION_FAILED', `Prompt exceeds max length of ${MAX_PROMPT_CHARS}`);
  const failed = 'Generation request to local AI server failed';
  const reply = await localRequest(endpoint, '/api/generate', {
    method: 'POST',
    body: { model, prompt, stream: false },
    timeoutMs: GENERATION_TIMEOUT_MS,
    signal,
  });
  if (!reply.ok) return requestFailure(reply.error, 'GENERATION_FAILED', failed);
  const { response, done } = reply.value;
  try {
    if (!isSuccess(response.status)) return err('GENERATION_FAILED', `Generation failed with status ${response.status}`);
    const body: unknown = await response.json();
    return ok(isObj(body) && typeof body.response === 'string' ? body.response : '');
  } catch {
    return afterResponse(signal, 'GENERATION_FAILED', failed);
  } finally {
    done();
  }
}

/** The `content` of the first choice's `message` (JSON answer) or `delta` (stream event). */
function firstChoiceText(body: unknown, member: 'message' | 'delta'): string {
  if (!isObj(body) || !Array.isArray(body.choices)) return '';
  const choice: unknown = body.choices[0];
  if (!isObj(choice) || !isObj(choice[member])) return '';
  const content = (choice[member] as Obj).content;
  return typeof content === 'string' ? content : '';
}

export async function chatComplete(model: string, messages: ChatMessage[], endpoint = DEFAULT_ENDPOINT, signal?: AbortSignal): Promise<Result<string>> {
  const failed = 'Chat completion request to local AI server failed';
  const reply = await localRequest(endpoint, '/v1/chat/completions', {
    method: 'POST',
    body: { model, messages, stream: false },
    timeoutMs: GENERATION_TIMEOUT_MS,
    signal,
  });
  if (!reply.ok) return requestFailure(reply.error, 'GENERATION_FAILED', failed);
  const { response, done } = reply.value;
  try {
    if (!isSuccess(response.status)) return err('GENERATION_FAILED', `Chat completion failed: ${response.status}`);
    return ok(firstChoiceText(await response.json(), 'message'));
  } catch {
    return afterResponse(signal, 'GENERATION_FAILED', failed);
  } finally {
    done();
  }
}

export type DeltaCallback = (delta: string, accumulated: string) => void;

export async function chatStream(
  model: string,
  messages: ChatMessage[],
  onDelta: DeltaCallback,
  endpoint = DEFAULT_ENDPOINT,
  signal?: AbortSignal,
): Promise<Result<string>> {
  const failed = 'Streaming chat request to local AI server failed';
  const reply = await localRequest(endpoint, '/v1/chat/completions', {
    method: 'POST',
    body: { model, messages, stream: true },
    timeoutMs: GENERATION_TIMEOUT_MS,
    signal,
  });
  if (!reply.ok) return requestFailure(reply.error, 'GENERATION_FAILED', failed);
  const { response, done, abort } = reply.value;
  let accumulated = '';
  try {
    if (!isSuccess(response.status)) return err('GENERATION_FAILED', `Streaming chat failed: ${response.status}`);
    if (!response.body) return err('GENERATION_FAILED', 'Streaming response has no body');
    await readLines(response.body, (line) => {
      const delta = firstChoiceText(parseSseData(line), 'delta');
      if (delta === '' || accumulated.length >= MAX_STREAMED_CHARS) return;
      accumulated += delta;
      onDelta(delta, accumulated);
      if (accumulated.length >= MAX_STREAMED_CHARS) abort();
    });
    return ok(accumulated);
  } catch {
    // A stream cut at the size bound is an answer, not a failure.
    if (accumulated.length >= MAX_STREAMED_CHARS && !signal?.aborted) return ok(accumulated);
    return afterResponse(signal, 'GENERATION_FAILED', failed);
  } finally {
    done();
  }
}

export type PullProgress = (percent: number, status: string) => void;

export async function pullModel(name: string, onProgress: PullProgress, endpoint = DEFAULT_ENDPOINT, signal?: AbortSignal): Promise<Result<true>> {
  const failed = 'Pull request to local AI server failed';
  const reply = await localRequest(endpoint, '/api/pull', {
    method: 'POST',
    body: { name, stream: true },
    timeoutMs: PULL_TIMEOUT_MS,
    timeoutCoversBody: true,
    signal,
  });
  if (!reply.ok) return requestFailure(reply.error, 'CONNECTION_FAILED', failed);
  const { response, done } = reply.value;
  try {
    if (!isSuccess(response.status)) return err('CONNECTION_FAILED', `Pull failed with status ${response.status}`);
    if (!response.body) return err('CONNECTION_FAILED', 'Pull response has no body');
    await readLines(response.body, (line) => {
      const event = parseJsonLine(line);
      if (!isObj(event)) return;
      const total = typeof event.total === 'number' ? event.total : 0;
      const completed = typeof event.completed === 'number' ? event.completed : 0;
      const percent = total > 0 ? Math.min(100, Math.max(0, Math.round((completed / total) * 100))) : 0;
      onProgress(percent, typeof event.status === 'string' ? event.status : '');
    });
    return ok(true);
  } catch {
    return afterResponse(signal, 'CONNECTION_FAILED', failed);
  } finally {
    done();
  }
}

/**
 * The first of the probe ports on the default address that answers, as an endpoint; null when none does.
 * (The managed server's own port is asked first by the endpoint rule, see `resolveEndpoint`.)
 */
export async function detectLocalServer(defaultEndpoint = DEFAULT_ENDPOINT, ports: readonly number[] = PROBE_PORTS): Promise<string | null> {
  for (const port of ports) {
    const endpoint = withPort(defaultEndpoint, port);
    const probed = await probeServer(endpoint);
    if (probed.ok && probed.value) return endpoint;
  }
  return null;
}

/** The server's status at an endpoint; never fails. */
export async function getServerStatus(endpoint = DEFAULT_ENDPOINT): Promise<AiStatus> {
  const probed = await probeServer(endpoint);
  if (!probed.ok || !probed.value) return disconnectedStatus(endpoint);
  const models = await listModels(endpoint);
  const list = models.ok ? models.value : [];
  return { status: 'connected', models: list, selectedModel: list[0]?.name ?? null, endpoint };
}

export const disconnectedStatus = (endpoint: string): AiStatus => ({ status: 'disconnected', models: [], selectedModel: null, endpoint });

/** The `aiStatus` kept in the settings store, read strictly; anything else is no status. */
export function readAiStatus(v: unknown): AiStatus | null {
  if (!isObj(v) || (v.status !== 'connected' && v.status !== 'disconnected') || typeof v.endpoint !== 'string') return null;
  const models = Array.isArray(v.models) ? (v.models as unknown[]).filter((m): m is ModelEntry => isObj(m) && typeof m.name === 'string') : [];
  return { status: v.status, models, selectedModel: typeof v.selectedModel === 'string' ? v.selectedModel : null, endpoint: v.endpoint };
}
