import { err, ok, type Result } from '../../../lib/result';
import { useSettingsStore, type AiSettings } from '../../../stores/settings-store';
import { DEFAULT_ENDPOINT } from '../client/endpoint';
import { ABORTED } from '../client/local-request';
import { chatComplete, chatStream, generate, readAiStatus, type DeltaCallback } from '../client/local-client';
import { gatedModel } from './ai-gate';
import {
  actionItemMessages,
  answerMessages,
  draftReplyPrompt,
  styleMessages,
  suggestRepliesPrompt,
  summaryMessages,
  type DraftOptions,
  type ReplyTone,
} from './prompts';
import { parseActionItems, parseSuggestions } from './reply-parsing';
import { detectTone } from './text-rules';

/**
 * The AI tasks. Each sends message text only to the local model server, at the one endpoint the status check
 * resolved (managed port, else detected server, else the default address).
 */

export type TaskOptions = { endpoint?: string; signal?: AbortSignal };

/** The endpoint of the last status check; the default address before the first one. */
export function currentEndpoint(): string {
  return readAiStatus(useSettingsStore.getState().aiStatus)?.endpoint ?? DEFAULT_ENDPOINT;
}

const endpointOf = (options: TaskOptions) => options.endpoint ?? currentEndpoint();

export async function summarizeEmail(model: string, text: string, options: TaskOptions = {}): Promise<Result<string>> {
  const reply = await chatComplete(model, summaryMessages(text), endpointOf(options), options.signal);
  return reply.ok ? ok(reply.value.trim()) : reply;
}

export async function answerQuestion(model: string, question: string, excerpts: string[], options: TaskOptions = {}): Promise<Result<string>> {
  const reply = await chatComplete(model, answerMessages(question, excerpts), endpointOf(options), options.signal);
  return reply.ok ? ok(reply.value.trim()) : reply;
}

/** Streams the answer; any failure but the caller's own abort falls back to the answer in one piece. */
export async function answerQuestionStream(
  model: string,
  question: string,
  excerpts: string[],
  onDelta: DeltaCallback,
  options: TaskOptions = {},
): Promise<Result<string>> {
  const reply = await chatStream(model, answerMessages(question, excerpts), onDelta, endpointOf(options), options.signal);
  if (reply.ok) return ok(reply.value.trim());
  if (reply.error.code === ABORTED) return reply;
  return answerQuestion(model, question, excerpts, options);
}

export async function extractActionItems(model: string, text: string, options: TaskOptions = {}): Promise<Result<string[]>> {
  const reply = await chatComplete(model, actionItemMessages(text), endpointOf(options), options.signal);
  return reply.ok ? ok(parseActionItems(reply.value)) : reply;
}

export async function analyzeWritingStyle(model: string, samples: string, options: TaskOptions = {}): Promise<Result<string>> {
  return chatComplete(model, styleMessages(samples), endpointOf(options), options.signal);
}

export async function suggestReplies(body: string, settings: AiSettings, options: TaskOptions = {}): Promise<Result<string[]>> {
  const model = gatedModel(settings);
  if (!model.ok) return model;
  const reply = await generate(model.value, suggestRepliesPrompt(body), endpointOf(options), options.signal);
  if (!reply.ok) return reply;
  const suggestions = parseSuggestions(reply.value);
  return suggestions.length > 0 ? ok(suggestions) : err('INVALID_RESPONSE', 'No suggestions generated');
}

export async function draftReply(
  body: string,
  tone: ReplyTone,
  settings: AiSettings,
  options: TaskOptions & DraftOptions = {},
): Promise<Result<string>> {
  const model = gatedModel(settings);
  if (!model.ok) return model;
  const prompt = draftReplyPrompt(body, tone, detectTone(body), { instruction: options.instruction, toneProfile: options.toneProfile });
  return generate(model.value, prompt, endpointOf(options), options.signal);
}
